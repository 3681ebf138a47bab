// The timed benchmark's cases (see cases.h): the table of workloads, the shared fixtures, and
// the order in which every workload's cases are defined (the cases themselves are in
// cases_bulk.cpp and cases_calls.cpp, see case_parts.h).
#include "cases.h"

#include "bufnet_workloads.h"
#include "case_parts.h"
#include "checked_loader.h"
#include "source_bytes.h"
#include "workloads.h"

namespace {

// Makes every fixture once (the checked build's chains only when it is loaded).
void BuildFixtures() {
    // The Bufnet, Cord and string forms of W4 to W7 are all made from the bytes at p, so each case
    // can be checked against the same source.
    SFixtures& fx = Fx();
    const BYTE* p = Src();
    fx.hW3b = W3NewChain();
    fx.cordW3b = W3NewCord();
    fx.hW4 = NewChainOfNodes(p, kW4NodeLen, kW4Nodes);
    fx.cordW4 = absl::Cord(absl::string_view(Chars(p), kW4Len));
    fx.strW4.assign(Chars(p), kW4Len);
    fx.hW5 = NewChainOfNodes(p, kW5NodeLen, kW5Nodes);
    fx.cordW5 = NewCordOfChunks(p, kW5NodeLen, kW5Nodes);
    fx.strW5.assign(Chars(p), kW5Len);
    fx.hW6 = NewChainOfNodes(p, kW6NodeLen, kW6Nodes);
    // The bytes of hW6 again, but made by a single BUFNET_New call, for the "W6 clone1 x4" row.
    fx.hW6One = BUFNET_New(p, kW6Len, 0);
    fx.cordW6 = absl::Cord(absl::string_view(Chars(p), kW6Len));
    fx.strW6.assign(Chars(p), kW6Len);
    fx.hW7 = BUFNET_New(p, kW7Len, 0);
    // hW7Ordinary is made only together with hW7Checked. ReleaseFixtures() relies on this: it
    // tests the checked handle alone and then deletes both.
    if (CheckedCalls().bLoaded) {
        fx.hW7Checked = CheckedCalls().pfnNew(p, kW7Len, 0);
        fx.hW7Ordinary = BUFNET_New(p, kW7Len, 0);
    }
    fx.cordW7 = absl::Cord(absl::string_view(Chars(p), kW7Len));
    fx.strW7.assign(Chars(p), kW7Len);
}

}  // namespace

// The object is never deleted, so the references to it that the cases' lambdas keep stay valid
// until the process ends.
SFixtures& Fx() {
    static SFixtures* s_pFixtures = new SFixtures();
    return *s_pFixtures;
}

// Appending can move the elements of Cases(), so a reference to one SCase must not be kept across
// a call. The allocation count starts at 0.
void Add(const std::string& strWorkload, EImpl eImpl, std::function<bool()> fnCheck,
         std::function<void(benchmark::State&)> fnTime, int nThreads) {
    Cases().push_back(
        SCase{strWorkload, eImpl, nThreads, std::move(fnCheck), std::move(fnTime), 0});
}

const std::vector<SWorkload>& Workloads() {
    static const std::vector<SWorkload> s_vec = {
        {"W1 append", "ms", "cord<=0.85"},
        {"W2 framing", "ms", "cord<=2.0"},
        {"W3a consume", "ms", "cord<=0.7"},
        {"W3b offset", "ms", "cord<=4"},
        {"W4 clone", "us", "string<=1.0"},
        {"W5 copy-out", "ms", "cord<=1.0 limit<=1.2"},
        {"W6 clone x4", "ns", "cord<=8"},
        {"W6 clone1 x4", "ns", "cord<=8"},
        {"W6 refs x4", "ns", "cord<=1.1"},
        {"W7 GetLength", "ns", "<=8ns"},
        {"W7 ref pair", "ns", "cord<=1.2"},
        {"W7 append 8", "ns", "cord<=1.0"},
        {"W7 floor", "ns", ""},
    };
    return s_vec;
}

std::vector<SCase>& Cases() {
    static std::vector<SCase> s_vec;
    return s_vec;
}

// IMPL_CHECKED equals IMPL_COUNT, which is one past the last entry of kImplNames, so it must be
// tested before the array is indexed.
std::string BenchName(const std::string& strWorkload, EImpl eImpl) {
    return strWorkload + "/" + (eImpl == IMPL_CHECKED ? "checked" : kImplNames[eImpl]);
}

void DefineCases() {
    // This comes first because DefineCheckedBuild() copies fixture handles into its lambdas by
    // value.
    BuildFixtures();
    SFixtures& fx = Fx();
    const BYTE* p = Src();
    DefineW1();
    DefineW2();
    DefineW3a();
    DefineW3b(fx);
    DefineW4(fx, p);
    DefineW5(fx, p);
    DefineW6Clones(fx, p);
    DefineW6Refs(fx);
    DefineW7Counts(fx);
    // One starting piece plus kW7Appends appended ones: with 3 appends, 4 pieces.
    const std::string strW7Want(Chars(p), static_cast<std::size_t>(kW7Piece) * (kW7Appends + 1));
    DefineW7AppendChains(p, strW7Want);
    DefineW7AppendFlat(p, strW7Want);
    DefineW7Floor(fx);
    DefineCheckedBuild(fx, p);
}

// Each handle goes back to the build that made it. Zeroing makes a second call do nothing. The "C"
// cases hold copies of these handles, so none of them may run afterwards.
void ReleaseFixtures() {
    SFixtures& fx = Fx();
    if (fx.hW7Checked != 0) {
        CheckedCalls().pfnDelete(fx.hW7Checked);
        fx.hW7Checked = 0;
        BUFNET_Delete(fx.hW7Ordinary);
        fx.hW7Ordinary = 0;
    }
}
