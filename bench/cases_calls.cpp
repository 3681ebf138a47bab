// The timed benchmark's per-call and 4-thread cases: W6, W7 and the checked build's calls (see
// case_parts.h): for each implementation the check of one unit and the timed loop.
#include <absl/strings/cord.h>

#include <atomic>
#include <cstring>
#include <string>

#include "bufnet/exports/bufnet.h"
#include "bufnet_workloads.h"
#include "case_parts.h"
#include "checked_loader.h"
#include "source_bytes.h"
#include "workloads.h"

// W6 clones: 4 threads on the same chain.
void DefineW6Clones(SFixtures& fx, const BYTE* p) {
    Add(
        "W6 clone x4", IMPL_BUFNET,
        [&fx, p] {
            // Each run makes and deletes its own clone, so threads share only hW6 itself, which
            // none of them deletes.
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
            // Unlike the other two, this copies all the characters in each iteration; the threads
            // only read the shared string.
            std::string str(fx.strW6);
            benchmark::DoNotOptimize(str.data());
        }),
        kW6Threads);
    // The same bytes in one node: how the clone's cost grows with the nodes it must count.
    Add(
        "W6 clone1 x4", IMPL_BUFNET,
        [&fx, p] {
            Handle h = BUFNET_NewCopyFrom(fx.hW6One);
            // The segment count confirms that the fixture really is one node; otherwise this row
            // would measure the same thing as "W6 clone x4".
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
            // This expects the count to stand at 1, so it holds only while no clone or other
            // reference to hW6 is alive: 1 goes to 2 and back to 1.
            return BUFNET_AddReference(fx.hW6, 0) == 2 && BUFNET_DecReference(fx.hW6, 0) == 1;
        },
        Loop([&fx] {
            // Each thread adds before it drops, so the shared count never falls below its starting
            // 1. With 4 threads it moves between 1 and 5, and the chain is never freed during the
            // loop.
            BUFNET_AddReference(fx.hW6, 0);
            BUFNET_DecReference(fx.hW6, 0);
        }),
        kW6Threads);
    // Cord is given no separate add and drop here, so a copy and its destruction stand for the
    // pair. The check compares contents, not counts.
    Add(
        "W6 refs x4", IMPL_CORD, [&fx] { return absl::Cord(fx.cordW6) == fx.cordW6; }, Loop([&fx] {
            absl::Cord cord(fx.cordW6);
            benchmark::DoNotOptimize(cord);
        }),
        kW6Threads);
    Add(
        "W6 refs x4", IMPL_LIMIT,
        [&fx] {
            // fetch_add and fetch_sub return the value before the change, hence the + 1 and - 1.
            // Starting from 1, the first returns 1 and gives 2, the second returns 2 and gives 1.
            // The counter must therefore start at 1, like a chain's count.
            return fx.nW6Counter.fetch_add(1) + 1 == 2 && fx.nW6Counter.fetch_sub(1) - 1 == 1;
        },
        Loop([&fx] {
            // The orders are those usual for a reference count: taking one needs no ordering,
            // while giving one back must order earlier use of the object before a possible
            // release.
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
            // This makes the compiler assume that the string may have changed, so size() is read
            // again in each iteration. Without it the read could be moved out of the loop.
            benchmark::DoNotOptimize(fx.strW7);
            benchmark::DoNotOptimize(fx.strW7.size());
        }));
    Add(
        "W7 ref pair", IMPL_BUFNET,
        [&fx] {
            // As in the W6 check, the count must start at 1 and is left at 1.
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
            // The same arithmetic as for nW6Counter, on a counter of its own: it must start at 1
            // and returns to 1.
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
    // strW7Want belongs to DefineCases() and is gone when the case runs, so the check holds a copy
    // of it.
    Add(
        "W7 append 8", IMPL_BUFNET,
        [p, strW7Want] {
            Handle h = BUFNET_New(p, kW7Piece, kW7Reserve);
            bool bOk = W7AppendPieces(h, p);
            // One segment shows that the appends went into the reserved room; had one of them
            // added a node, the timed loop would be measuring something else.
            bOk = bOk && ChainBytes(h) == strW7Want && SegmentCount(h) == 1;
            BUFNET_Delete(h);
            return bOk;
        },
        [p](benchmark::State& state) {
            Handle h = BUFNET_New(p, kW7Piece, kW7Reserve);
            // BUFNET_New has already put in piece 0, so the appends start at piece 1. With
            // kW7Appends at 3, pieces 1, 2 and 3 are appended, ++i gives 4, and the chain is
            // replaced.
            int i = 1;
            for (auto _ : state) {
                BUFNET_Appending(h, p + i * kW7Piece, kW7Piece, kW7Reserve);
                if (++i > kW7Appends) {
                    BUFNET_Delete(h);
                    h = BUFNET_New(p, kW7Piece, kW7Reserve);
                    i = 1;
                }
            }
            // This runs after the loop has ended and the timer has stopped, as the first
            // BUFNET_New ran before it started. Only the replacements inside the loop are timed.
            BUFNET_Delete(h);
        });
    Add(
        "W7 append 8", IMPL_CORD,
        [p, strW7Want] {
            absl::Cord cord;
            // The cord starts empty, so piece 0 is appended too, which makes kW7Appends + 1
            // appends in all.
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
                // With kW7Appends at 3, pieces 0 to 3 are appended before the cord is cleared, so
                // a restart comes after 4 appends, against 3 in the Bufnet loop, whose first piece
                // comes with the new chain.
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
            // Reserving up front keeps the appends from reallocating, as long as all kW7Appends +
            // 1 pieces fit in kW7Reserve bytes.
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
            // The limit keeps no length and checks no capacity, so the pieces must fit in the
            // kW7Reserve bytes asked for here.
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
                // The barrier follows each piece, so that every small copy is carried out on its
                // own and cannot be merged with its neighbours or dropped as overwritten later.
                benchmark::ClobberMemory();
                if (++i > kW7Appends) {
                    // Starting over costs only this reset: the next pieces overwrite the old ones
                    // and nothing is freed.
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
            // A failed compare-and-swap would store the word's current value here, so the expected
            // 0 is set afresh for each attempt, in the loop below as well.
            int nExpected = 0;
            bool bTaken = fx.nFloorWord.compare_exchange_strong(nExpected, 1);
            // The exchange returns the 1 that was just stored and leaves 0, so the word is free
            // again for the next case or iteration.
            return bTaken && fx.nFloorWord.exchange(0) == 1;
        },
        Loop([&fx] {
            int nExpected = 0;
            // Acquire on taking and release on giving back are the orders a lock needs; a failed
            // attempt takes nothing, so relaxed is enough for it.
            fx.nFloorWord.compare_exchange_strong(nExpected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
            fx.nFloorWord.exchange(0, std::memory_order_release);
        }));
}

// The checked build's cost: GetLength and 8-byte appends through either build's exports,
// called the same way (through a function pointer), with the appends' sources placed alike.
void DefineCheckedBuild(SFixtures& fx, const BYTE* p) {
    // DefineCases() calls this last, so a return here leaves out only the "C" cases; those already
    // added stay.
    if (!CheckedCalls().bLoaded) {
        Fail("the checked build could not be loaded");
        return;
    }
    for (EImpl eImpl : {IMPL_BUFNET, IMPL_CHECKED}) {
        // Both tables are function-local statics, so the reference that the lambdas capture stays
        // valid after this loop ends.
        const SLibraryCalls& calls = eImpl == IMPL_CHECKED ? CheckedCalls() : OrdinaryCalls();
        // The handle is copied by value and must be used only with the calls of the build that
        // made it, so the two are chosen by the same test.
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
                // Piece 0 was copied from p by pfnNew, but the appended pieces are read from
                // pBase, so the expected bytes are put together from both places.
                std::string strWant = std::string(Chars(p), kW7Piece) +
                                      std::string(Chars(pBase + kW7Piece), kW7Piece * kW7Appends);
                // The buffer is one byte longer than the expected content, so that a chain holding
                // too much shows up as a longer result instead of being cut to the right length.
                // For an expected 24 bytes it has room for 25.
                std::string strBytes(strWant.size() + 1, '\0');
                // The bytes are read through the table because h may belong to the checked build,
                // and ChainBytes() takes no table.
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
                        // The base was worked out from the chain just deleted, so it must be taken
                        // again for the new one before the next append.
                        pBase = PlacedBase(calls, h);
                        i = 1;
                    }
                }
                calls.pfnDelete(h);
            });
    }
}
