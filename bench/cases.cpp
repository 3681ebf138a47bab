// The timed benchmark's cases (see cases.h): the shared fixtures, and for every workload and
// implementation the check of one unit and the timed loop.
#include "cases.h"

#include <absl/strings/cord.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "bufnet/exports/bufnet.h"
#include "bufnet_workloads.h"
#include "checked_loader.h"
#include "source_bytes.h"
#include "workloads.h"

namespace {

// One W1 unit into a cleared buffer, against the source.
bool CheckW1(void (*fnRun)(BYTE*)) {
    BYTE* pOut = Dst(kW1Len);
    std::memset(pOut, 0, kW1Len);
    fnRun(pOut);
    return SameBytes(pOut, Src(), kW1Len);
}

// ---- Shared fixtures, built once before timing. ----

struct SFixtures {
    Handle hW3b = 0;
    absl::Cord cordW3b;
    Handle hW4 = 0;
    absl::Cord cordW4;
    std::string strW4;
    Handle hW5 = 0;
    absl::Cord cordW5;
    std::string strW5;
    Handle hW6 = 0;
    Handle hW6One = 0;
    absl::Cord cordW6;
    std::string strW6;
    std::atomic<int> nW6Counter{1};
    Handle hW7 = 0;
    Handle hW7Checked = 0;   // made by the checked build
    Handle hW7Ordinary = 0;  // its twin in the ordinary build
    absl::Cord cordW7;
    std::string strW7;
    std::atomic<int> nW7Counter{1};
    std::atomic<int> nFloorWord{0};  // the floor row's lock word
};

SFixtures& Fx() {
    static SFixtures* s_pFixtures = new SFixtures();
    return *s_pFixtures;
}

void BuildFixtures() {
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
    fx.hW6One = BUFNET_New(p, kW6Len, 0);
    fx.cordW6 = absl::Cord(absl::string_view(Chars(p), kW6Len));
    fx.strW6.assign(Chars(p), kW6Len);
    fx.hW7 = BUFNET_New(p, kW7Len, 0);
    if (CheckedCalls().bLoaded) {
        fx.hW7Checked = CheckedCalls().pfnNew(p, kW7Len, 0);
        fx.hW7Ordinary = BUFNET_New(p, kW7Len, 0);
    }
    fx.cordW7 = absl::Cord(absl::string_view(Chars(p), kW7Len));
    fx.strW7.assign(Chars(p), kW7Len);
}

void Add(const std::string& strWorkload, EImpl eImpl, std::function<bool()> fnCheck,
         std::function<void(benchmark::State&)> fnTime, int nThreads = 1) {
    Cases().push_back(
        SCase{strWorkload, eImpl, nThreads, std::move(fnCheck), std::move(fnTime), 0});
}

// A timed loop in which each iteration is one call of fnUnit.
template <typename F>
std::function<void(benchmark::State&)> Loop(F fnUnit) {
    return [fnUnit](benchmark::State& state) {
        for (auto _ : state) {
            fnUnit();
        }
    };
}

}  // namespace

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

std::string BenchName(const std::string& strWorkload, EImpl eImpl) {
    return strWorkload + "/" + (eImpl == IMPL_CHECKED ? "checked" : kImplNames[eImpl]);
}

namespace {

// ---- The cases, one function per workload, in the order of the main table. ----

void DefineW1() {
    void (*const arrW1[IMPL_COUNT])(BYTE*) = {W1BufnetUnit, W1Cord, W1String, W1Limit};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnRun = arrW1[i];
        Add(
            "W1 append", static_cast<EImpl>(i), [fnRun] { return CheckW1(fnRun); },
            Loop([fnRun] { fnRun(Dst(kW1Len)); }));
    }
}

void DefineW2() {
    bool (*const arrW2[IMPL_COUNT])(bool) = {W2BufnetUnit, W2Cord, W2String, W2Limit};
    for (int i = 0; i < IMPL_COUNT; ++i) {
        auto fnRun = arrW2[i];
        Add(
            "W2 framing", static_cast<EImpl>(i), [fnRun] { return fnRun(true); },
            Loop([fnRun] { fnRun(false); }));
    }
}

// The limit of W3a and W3b alike: the records copied straight from the source.
bool CheckW3Limit() {
    BYTE* pOut = Dst(kW3Len);
    std::memset(pOut, 0, kW3Len);
    W3Limit(pOut);
    return SameBytes(pOut, Src(), kW3Consumed);
}

// W3a: each unit consumes a fresh chain, built with the timer paused.
void DefineW3a() {
    Add(
        "W3a consume", IMPL_BUFNET,
        [] {
            Handle h = W3NewChain();
            BYTE* pOut = Dst(kW3Len);
            std::memset(pOut, 0, kW3Len);
            bool bOk =
                W3aBufnet(h, pOut) && SameBytes(pOut, Src(), kW3Consumed) &&
                ChainBytes(h) == std::string(Chars(Src() + kW3Consumed), kW3Len - kW3Consumed);
            BUFNET_Delete(h);
            return bOk;
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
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
                absl::Cord* pCord = new absl::Cord(W3NewCord());
                state.ResumeTiming();
                W3aCord(*pCord, Dst(kW3Len));
                delete pCord;
            }
        });
    Add("W3a consume", IMPL_LIMIT, CheckW3Limit, Loop([] { W3Limit(Dst(kW3Len)); }));
}

// W3b: offset copies from a chain that stays as it is.
void DefineW3b(SFixtures& fx) {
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
            benchmark::ClobberMemory();
        }));
}

void DefineW5(SFixtures& fx, const BYTE* p) {
    auto fnW5Check = [p](std::function<void(BYTE*)> fnCopy) {
        BYTE* pOut = Dst(kW5Len);
        std::memset(pOut, 0, kW5Len);
        fnCopy(pOut);
        return SameBytes(pOut, p, kW5Len);
    };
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

// W6 clones: 4 threads on the same chain.
void DefineW6Clones(SFixtures& fx, const BYTE* p) {
    Add(
        "W6 clone x4", IMPL_BUFNET,
        [&fx, p] {
            Handle h = BUFNET_NewCopyFrom(fx.hW6);
            bool bOk = ChainBytes(h) == std::string(Chars(p), kW6Len);
            BUFNET_Delete(h);
            return bOk;
        },
        Loop([&fx] { BUFNET_Delete(BUFNET_NewCopyFrom(fx.hW6)); }), kW6Threads);
    // Cord's clone is the same work whatever the chain's node count: one registration per row.
    const auto fnW6CordCheck = [&fx, p] {
        return std::string(absl::Cord(fx.cordW6)) == std::string(Chars(p), kW6Len);
    };
    const auto fnW6CordClone = Loop([&fx] {
        absl::Cord cord(fx.cordW6);
        benchmark::DoNotOptimize(cord);
    });
    Add("W6 clone x4", IMPL_CORD, fnW6CordCheck, fnW6CordClone, kW6Threads);
    Add(
        "W6 clone x4", IMPL_STRING,
        [&fx, p] { return std::string(fx.strW6) == std::string(Chars(p), kW6Len); }, Loop([&fx] {
            std::string str(fx.strW6);
            benchmark::DoNotOptimize(str.data());
        }),
        kW6Threads);
    // The same bytes in one node: how the clone's cost grows with the nodes it must count.
    Add(
        "W6 clone1 x4", IMPL_BUFNET,
        [&fx, p] {
            Handle h = BUFNET_NewCopyFrom(fx.hW6One);
            bool bOk = ChainBytes(h) == std::string(Chars(p), kW6Len) && SegmentCount(h) == 1;
            BUFNET_Delete(h);
            return bOk;
        },
        Loop([&fx] { BUFNET_Delete(BUFNET_NewCopyFrom(fx.hW6One)); }), kW6Threads);
    Add("W6 clone1 x4", IMPL_CORD, fnW6CordCheck, fnW6CordClone, kW6Threads);
}

// W6 reference counts: 4 threads on the same chain.
void DefineW6Refs(SFixtures& fx) {
    Add(
        "W6 refs x4", IMPL_BUFNET,
        [&fx] {
            return BUFNET_AddReference(fx.hW6, 0) == 2 && BUFNET_DecReference(fx.hW6, 0) == 1;
        },
        Loop([&fx] {
            BUFNET_AddReference(fx.hW6, 0);
            BUFNET_DecReference(fx.hW6, 0);
        }),
        kW6Threads);
    Add(
        "W6 refs x4", IMPL_CORD, [&fx] { return absl::Cord(fx.cordW6) == fx.cordW6; }, Loop([&fx] {
            absl::Cord cord(fx.cordW6);
            benchmark::DoNotOptimize(cord);
        }),
        kW6Threads);
    Add(
        "W6 refs x4", IMPL_LIMIT,
        [&fx] {
            return fx.nW6Counter.fetch_add(1) + 1 == 2 && fx.nW6Counter.fetch_sub(1) - 1 == 1;
        },
        Loop([&fx] {
            fx.nW6Counter.fetch_add(1, std::memory_order_relaxed);
            fx.nW6Counter.fetch_sub(1, std::memory_order_acq_rel);
        }),
        kW6Threads);
}

// W7 per call: GetLength and a reference pair.
void DefineW7Counts(SFixtures& fx) {
    Add(
        "W7 GetLength", IMPL_BUFNET, [&fx] { return BUFNET_GetLength(fx.hW7) == kW7Len; },
        Loop([&fx] { benchmark::DoNotOptimize(BUFNET_GetLength(fx.hW7)); }));
    Add(
        "W7 GetLength", IMPL_CORD, [&fx] { return fx.cordW7.size() == kW7Len; },
        Loop([&fx] { benchmark::DoNotOptimize(fx.cordW7.size()); }));
    Add(
        "W7 GetLength", IMPL_STRING, [&fx] { return fx.strW7.size() == kW7Len; }, Loop([&fx] {
            benchmark::DoNotOptimize(fx.strW7);
            benchmark::DoNotOptimize(fx.strW7.size());
        }));
    Add(
        "W7 ref pair", IMPL_BUFNET,
        [&fx] {
            return BUFNET_AddReference(fx.hW7, 0) == 2 && BUFNET_DecReference(fx.hW7, 0) == 1;
        },
        Loop([&fx] {
            BUFNET_AddReference(fx.hW7, 0);
            BUFNET_DecReference(fx.hW7, 0);
        }));
    Add(
        "W7 ref pair", IMPL_CORD, [&fx] { return absl::Cord(fx.cordW7) == fx.cordW7; }, Loop([&fx] {
            absl::Cord cord(fx.cordW7);
            benchmark::DoNotOptimize(cord);
        }));
    Add(
        "W7 ref pair", IMPL_LIMIT,
        [&fx] {
            return fx.nW7Counter.fetch_add(1) + 1 == 2 && fx.nW7Counter.fetch_sub(1) - 1 == 1;
        },
        Loop([&fx] {
            fx.nW7Counter.fetch_add(1, std::memory_order_relaxed);
            fx.nW7Counter.fetch_sub(1, std::memory_order_acq_rel);
        }));
}

// W7 append: each iteration is one 8-byte append into spare room; every kW7Appends appends
// the container starts over (that cost is spread over the appends and is included). Bufnet's and
// Cord's side.
void DefineW7AppendChains(const BYTE* p, const std::string& strW7Want) {
    Add(
        "W7 append 8", IMPL_BUFNET,
        [p, strW7Want] {
            Handle h = BUFNET_New(p, kW7Piece, kW7Reserve);
            bool bOk = W7AppendPieces(h, p);
            bOk = bOk && ChainBytes(h) == strW7Want && SegmentCount(h) == 1;
            BUFNET_Delete(h);
            return bOk;
        },
        [p](benchmark::State& state) {
            Handle h = BUFNET_New(p, kW7Piece, kW7Reserve);
            int i = 1;
            for (auto _ : state) {
                BUFNET_Appending(h, p + i * kW7Piece, kW7Piece, kW7Reserve);
                if (++i > kW7Appends) {
                    BUFNET_Delete(h);
                    h = BUFNET_New(p, kW7Piece, kW7Reserve);
                    i = 1;
                }
            }
            BUFNET_Delete(h);
        });
    Add(
        "W7 append 8", IMPL_CORD,
        [p, strW7Want] {
            absl::Cord cord;
            for (int i = 0; i <= kW7Appends; ++i) {
                cord.Append(absl::string_view(Chars(p + i * kW7Piece), kW7Piece));
            }
            return std::string(cord) == strW7Want;
        },
        [p](benchmark::State& state) {
            absl::Cord cord;
            int i = 0;
            for (auto _ : state) {
                cord.Append(absl::string_view(Chars(p + i * kW7Piece), kW7Piece));
                if (++i > kW7Appends) {
                    cord.Clear();
                    i = 0;
                }
            }
        });
}

// W7 append, as DefineW7AppendChains: the string's and the limit's side.
void DefineW7AppendFlat(const BYTE* p, const std::string& strW7Want) {
    Add(
        "W7 append 8", IMPL_STRING,
        [p, strW7Want] {
            std::string str;
            str.reserve(kW7Reserve);
            for (int i = 0; i <= kW7Appends; ++i) {
                str.append(Chars(p + i * kW7Piece), kW7Piece);
            }
            return str == strW7Want;
        },
        [p](benchmark::State& state) {
            std::string str;
            str.reserve(kW7Reserve);
            int i = 0;
            for (auto _ : state) {
                str.append(Chars(p + i * kW7Piece), kW7Piece);
                if (++i > kW7Appends) {
                    str.clear();  // keeps the capacity: the next appends fill room again
                    i = 0;
                }
            }
        });
    Add(
        "W7 append 8", IMPL_LIMIT,
        [p, strW7Want] {
            BYTE* pOut = Dst(kW7Reserve);
            for (int i = 0; i <= kW7Appends; ++i) {
                std::memcpy(pOut + i * kW7Piece, p + i * kW7Piece, kW7Piece);
            }
            return SameBytes(pOut, reinterpret_cast<const BYTE*>(strW7Want.data()),
                             strW7Want.size());
        },
        [p](benchmark::State& state) {
            BYTE* pOut = Dst(kW7Reserve);
            int i = 0;
            for (auto _ : state) {
                std::memcpy(pOut + i * kW7Piece, p + i * kW7Piece, kW7Piece);
                benchmark::ClobberMemory();
                if (++i > kW7Appends) {
                    i = 0;
                }
            }
        });
}

// The floor of a locked call: what taking and giving back a free lock cannot avoid, one
// compare-and-swap and one exchange on one word, with nothing else.
void DefineW7Floor(SFixtures& fx) {
    Add(
        "W7 floor", IMPL_LIMIT,
        [&fx] {
            int nExpected = 0;
            bool bTaken = fx.nFloorWord.compare_exchange_strong(nExpected, 1);
            return bTaken && fx.nFloorWord.exchange(0) == 1;
        },
        Loop([&fx] {
            int nExpected = 0;
            fx.nFloorWord.compare_exchange_strong(nExpected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
            fx.nFloorWord.exchange(0, std::memory_order_release);
        }));
}

// The checked build's cost: GetLength and 8-byte appends through either build's exports,
// called the same way (through a function pointer), with the appends' sources placed alike.
void DefineCheckedBuild(SFixtures& fx, const BYTE* p) {
    if (!CheckedCalls().bLoaded) {
        Fail("the checked build could not be loaded");
        return;
    }
    for (EImpl eImpl : {IMPL_BUFNET, IMPL_CHECKED}) {
        const SLibraryCalls& calls = eImpl == IMPL_CHECKED ? CheckedCalls() : OrdinaryCalls();
        Handle hW7 = eImpl == IMPL_CHECKED ? fx.hW7Checked : fx.hW7Ordinary;
        Add(
            "C GetLength", eImpl, [&calls, hW7] { return calls.pfnGetLength(hW7) == kW7Len; },
            Loop([&calls, hW7] { benchmark::DoNotOptimize(calls.pfnGetLength(hW7)); }));
        Add(
            "C append 8", eImpl,
            [p, &calls] {
                Handle h = calls.pfnNew(p, kW7Piece, kW7Reserve);
                const BYTE* pBase = PlacedBase(calls, h);
                bool bOk = W7AppendPieces(calls, h, pBase);
                std::string strWant = std::string(Chars(p), kW7Piece) +
                                      std::string(Chars(pBase + kW7Piece), kW7Piece * kW7Appends);
                std::string strBytes(strWant.size() + 1, '\0');
                int nCopied = calls.pfnMemcpy(h, reinterpret_cast<BYTE*>(&strBytes[0]),
                                              static_cast<int>(strBytes.size()));
                strBytes.resize(static_cast<std::size_t>(nCopied));
                calls.pfnDelete(h);
                return bOk && strBytes == strWant;
            },
            [p, &calls](benchmark::State& state) {
                Handle h = calls.pfnNew(p, kW7Piece, kW7Reserve);
                const BYTE* pBase = PlacedBase(calls, h);
                int i = 1;
                for (auto _ : state) {
                    calls.pfnAppending(h, pBase + i * kW7Piece, kW7Piece, kW7Reserve);
                    if (++i > kW7Appends) {
                        calls.pfnDelete(h);
                        h = calls.pfnNew(p, kW7Piece, kW7Reserve);
                        pBase = PlacedBase(calls, h);
                        i = 1;
                    }
                }
                calls.pfnDelete(h);
            });
    }
}

}  // namespace

void DefineCases() {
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
    const std::string strW7Want(Chars(p), static_cast<std::size_t>(kW7Piece) * (kW7Appends + 1));
    DefineW7AppendChains(p, strW7Want);
    DefineW7AppendFlat(p, strW7Want);
    DefineW7Floor(fx);
    DefineCheckedBuild(fx, p);
}

void ReleaseFixtures() {
    SFixtures& fx = Fx();
    if (fx.hW7Checked != 0) {
        CheckedCalls().pfnDelete(fx.hW7Checked);
        fx.hW7Checked = 0;
        BUFNET_Delete(fx.hW7Ordinary);
        fx.hW7Ordinary = 0;
    }
}
