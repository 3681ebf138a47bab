// The timed benchmark's cases of the workloads of a whole unit of work, W1 to W5 (see
// case_parts.h): for each implementation the check of one unit and the timed loop.
#include <absl/strings/cord.h>

#include <cstring>
#include <string>

#include "bufnet/exports/bufnet.h"
#include "bufnet_workloads.h"
#include "case_parts.h"
#include "source_bytes.h"
#include "workloads.h"

namespace {

// One W1 unit into a cleared buffer, against the source.
bool CheckW1(void (*fnRun)(BYTE*)) {
    BYTE* pOut = Dst(kW1Len);
    // Clearing first keeps bytes left in the buffer by an earlier unit from passing for this
    // unit's output.
    std::memset(pOut, 0, kW1Len);
    fnRun(pOut);
    return SameBytes(pOut, Src(), kW1Len);
}

// The limit of W3a and W3b alike: the records copied straight from the source.
bool CheckW3Limit() {
    BYTE* pOut = Dst(kW3Len);
    std::memset(pOut, 0, kW3Len);
    W3Limit(pOut);
    // Only the first kW3Consumed bytes are compared, because the W3 units copy no more than that
    // part of the source for the check.
    return SameBytes(pOut, Src(), kW3Consumed);
}

}  // namespace

void DefineW1() {
    // The index is cast to EImpl below, so the entries must stay in the enum's order: bufnet,
    // cord, string, limit.
    void (*const arrW1[IMPL_COUNT])(BYTE*) = {W1BufnetUnit, W1Cord, W1String, W1Limit};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnRun = arrW1[i];
        // The lambdas outlive this loop, so they copy the function pointer. The timed one leaves
        // out the clearing and the comparison.
        Add(
            "W1 append", static_cast<EImpl>(i), [fnRun] { return CheckW1(fnRun); },
            Loop([fnRun] { fnRun(Dst(kW1Len)); }));
    }
}

void DefineW2() {
    bool (*const arrW2[IMPL_COUNT])(bool) = {W2BufnetUnit, W2Cord, W2String, W2Limit};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnRun = arrW2[i];
        // The same function serves both uses: the check passes true and keeps the result, the
        // timed loop passes false and drops it.
        Add(
            "W2 framing", static_cast<EImpl>(i), [fnRun] { return fnRun(true); },
            Loop([fnRun] { fnRun(false); }));
    }
}

// W3a: each unit consumes a fresh chain, built with the timer paused.
void DefineW3a() {
    Add(
        "W3a consume", IMPL_BUFNET,
        [] {
            Handle h = W3NewChain();
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            // Two things must hold: the consumed bytes arrived in pOut, and what is left in the
            // chain is exactly the source's last kW3Len - kW3Consumed bytes. The left-to-right
            // order of && matters, since the remainder is right only after W3aBufnet has run.
            bool bOk =
                W3aBufnet(h, pOut) && SameBytes(pOut, Src(), kW3Consumed) &&
                ChainBytes(h) == std::string(Chars(Src() + kW3Consumed), kW3Len - kW3Consumed);
            BUFNET_Delete(h);
            return bOk;
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                // Consuming changes the chain, so one chain cannot serve two iterations. Building
                // it is not timed, but BUFNET_Delete runs after the timer resumes and is part of
                // the measured cost.
                state.PauseTiming();
                Handle h = W3NewChain();
                state.ResumeTiming();
                W3aBufnet(h, Dst(kW3Len));
                BUFNET_Delete(h);
            }
        });
    Add(
        "W3a consume", IMPL_CORD,
        [] {
            absl::Cord cord = W3NewCord();
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            return W3aCord(cord, pOut) && SameBytes(pOut, Src(), kW3Consumed) &&
                   std::string(cord) ==
                       std::string(Chars(Src() + kW3Consumed), kW3Len - kW3Consumed);
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                state.PauseTiming();
                // The cord lives on the heap so that its construction falls in the paused part and
                // its destruction, by the explicit delete, in the timed part, as with the Bufnet
                // chain.
                absl::Cord* pCord = new absl::Cord(W3NewCord());
                state.ResumeTiming();
                W3aCord(*pCord, Dst(kW3Len));
                delete pCord;
            }
        });
    // The limit touches no chain, so W3a and W3b register the same check and the same loop.
    // Neither has a string case.
    Add("W3a consume", IMPL_LIMIT, CheckW3Limit, Loop([] { W3Limit(Dst(kW3Len)); }));
}

// W3b: offset copies from a chain that stays as it is.
void DefineW3b(SFixtures& fx) {
    // Nothing is consumed here, so one fixture serves the check and every iteration, and the loop
    // needs no pause.
    Add(
        "W3b offset", IMPL_BUFNET,
        [&fx] {
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            return W3bBufnet(fx.hW3b, pOut) && SameBytes(pOut, Src(), kW3Consumed);
        },
        Loop([&fx] { W3bBufnet(fx.hW3b, Dst(kW3Len)); }));
    Add(
        "W3b offset", IMPL_CORD,
        [&fx] {
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            return W3bCord(fx.cordW3b, pOut) && SameBytes(pOut, Src(), kW3Consumed);
        },
        Loop([&fx] { W3bCord(fx.cordW3b, Dst(kW3Len)); }));
    Add("W3b offset", IMPL_LIMIT, CheckW3Limit, Loop([] { W3Limit(Dst(kW3Len)); }));
}

void DefineW4(SFixtures& fx, const BYTE* p) {
    Add(
        "W4 clone", IMPL_BUFNET,
        [&fx, p] {
            Handle h = BUFNET_NewCopyFrom(fx.hW4);
            bool bOk =
                ChainBytes(h) == std::string(Chars(p), kW4Len) && SegmentCount(h) == kW4Nodes;
            BUFNET_Delete(h);
            // The source's count must be back at 1 once the clone is deleted: adding one then
            // gives 2 and dropping it gives 1. A reference left behind by the clone would make the
            // first result larger than 2. The pair also leaves the fixture as it was for the next
            // case.
            return bOk && BUFNET_AddReference(fx.hW4, 0) == 2 &&
                   BUFNET_DecReference(fx.hW4, 0) == 1;
        },
        Loop([&fx] { BUFNET_Delete(BUFNET_NewCopyFrom(fx.hW4)); }));
    Add(
        "W4 clone", IMPL_CORD,
        [&fx, p] {
            absl::Cord cord(fx.cordW4);
            return std::string(cord) == std::string(Chars(p), kW4Len);
        },
        Loop([&fx] {
            // The copy is destroyed at the end of each iteration, so its release is timed as well,
            // like the BUFNET_Delete of the Bufnet loop.
            absl::Cord cord(fx.cordW4);
            benchmark::DoNotOptimize(cord);
        }));
    Add(
        "W4 clone", IMPL_STRING,
        [&fx, p] {
            std::string str(fx.strW4);
            return str == std::string(Chars(p), kW4Len);
        },
        Loop([&fx] {
            std::string str(fx.strW4);
            // Passing the data pointer out makes the copied characters count as used, so the
            // compiler cannot drop the copy.
            benchmark::DoNotOptimize(str.data());
        }));
    Add(
        "W4 clone", IMPL_LIMIT,
        [p] {
            std::memcpy(Dst(kW4Len), p, kW4Len);
            return SameBytes(Dst(kW4Len), p, kW4Len);
        },
        Loop([p] {
            std::memcpy(Dst(kW4Len), p, kW4Len);
            // Nothing reads the buffer in the loop. Without this barrier the compiler could treat
            // the repeated copies as dead stores.
            benchmark::ClobberMemory();
        }));
}

void DefineW5(SFixtures& fx, const BYTE* p) {
    // This lambda is local, so each case below takes its own copy of it, and with it of p.
    auto fnW5Check = [p](std::function<void(BYTE*)> fnCopy) {
        BYTE* pOut = Dst(kW5Len);
        std::memset(pOut, 0, kW5Len);
        fnCopy(pOut);
        return SameBytes(pOut, p, kW5Len);
    };
    // In EImpl order, as the index becomes the enum value. The entries capture different things,
    // so they are held as std::function, and all four pay the same indirect call in the timed
    // loop.
    std::function<void(BYTE*)> arrW5[IMPL_COUNT] = {
        [&fx](BYTE* pOut) { BUFNET_Memcpy(fx.hW5, pOut, static_cast<int>(kW5Len)); },
        [&fx](BYTE* pOut) { CopyCordPrefix(fx.cordW5, pOut, kW5Len); },
        [&fx](BYTE* pOut) { fx.strW5.copy(reinterpret_cast<char*>(pOut), kW5Len); },
        [p](BYTE* pOut) { std::memcpy(pOut, p, kW5Len); }};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnCopy = arrW5[i];
        Add(
            "W5 copy-out", static_cast<EImpl>(i), [fnW5Check, fnCopy] { return fnW5Check(fnCopy); },
            Loop([fnCopy] {
                fnCopy(Dst(kW5Len));
                benchmark::ClobberMemory();
            }));
    }
}
