// Seeded random runs of every export over eight chains, checked after every step against a model
// of each chain's bytes and references (support/chainmodel.h), with some allocations made to fail
// and once at the length limit, and the fuzz corpus replayed through the same model.
//
// A failure names its seed and step. Replay one seed, for as many steps as needed, with
//   BUFNET_MODEL_SEED=<seed> BUFNET_MODEL_STEPS=<steps> bufnet_internal_tests
//   --gtest_filter='*Model*'
// BUFNET_MODEL_STEPS alone changes the length of every seeded run. A value that is not a whole
// number (a seed from 0, a length from 1) is refused with a message and status 2.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/allocfail.h"
#include "support/chainmodel.h"
#include "support/testplatform.h"

namespace {

// The sanitizer builds run slower; keep them to seconds.
const long DEFAULT_STEPS = kTestSanitized ? 10000 : 25000;

// The value of an environment variable that must be a whole decimal number from nMin to nMax, or
// nDefault when it is not set. Any other value ends the program with a message and status 2 before
// a test runs: a mistyped seed must not replay another seed, nor a mistyped length no step at all,
// and pass.
std::uint64_t NumberFromEnvironment(const char* pszName, std::uint64_t nDefault, std::uint64_t nMin,
                                    std::uint64_t nMax) {
    const char* pszValue = std::getenv(pszName);
    if (pszValue == nullptr) {
        return nDefault;
    }
    std::uint64_t nValue = 0;
    bool bOk = *pszValue != '\0';
    for (const char* p = pszValue; bOk && *p != '\0'; ++p) {
        const unsigned nDigit = static_cast<unsigned>(*p - '0');
        bOk = nDigit <= 9 && nValue <= (UINT64_MAX - nDigit) / 10;
        nValue = nValue * 10 + nDigit;
    }
    if (!bOk || nValue < nMin || nValue > nMax) {
        std::fprintf(stderr, "%s is not a whole number from %llu to %llu: \"%s\"\n", pszName,
                     static_cast<unsigned long long>(nMin), static_cast<unsigned long long>(nMax),
                     pszValue);
        std::exit(2);
    }
    return nValue;
}

long StepsPerRun() {
    return static_cast<long>(
        NumberFromEnvironment("BUFNET_MODEL_STEPS", DEFAULT_STEPS, 1, LONG_MAX));
}

std::vector<std::uint64_t> Seeds() {
    StepsPerRun();  // checked here too, so that a bad length is refused before any test runs
    const char* pszSeed = std::getenv("BUFNET_MODEL_SEED");
    if (pszSeed != nullptr) {
        return {NumberFromEnvironment("BUFNET_MODEL_SEED", 0, 0, UINT64_MAX)};
    }
    return {1, 2, 3, 4};
}

// The failures chosen reach every kind of allocation that a run makes (the manager is made before
// it), and each failed one is told apart. On Windows the entries of the caller's container come
// from the process heap, past the replaced operator new, so none of them is chosen there.
void ExpectEveryKindFailed(const CChainModel::SReached& reached, const std::string& strRun) {
    for (int nKind = 0; nKind < CChainModel::FAILED_NOT_TOLD; ++nKind) {
        if (kTestWindows && nKind == CChainModel::FAILED_ENTRY) {
            continue;
        }
        EXPECT_GT(reached.anFailedByKind[nKind], 0)
            << strRun << ": no failed allocation of " << CChainModel::FailedKindName(nKind);
    }
    EXPECT_EQ(reached.anFailedByKind[CChainModel::FAILED_NOT_TOLD], 0)
        << strRun << ": failed allocations whose kind is not told apart";
}

class ModelTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ModelTest, EveryStepMatchesTheModelAndNothingLeaks) {
    const std::uint64_t nSeed = GetParam();
    const long nSteps = StepsPerRun();
    BUFNET_Quit();  // the manager lives for the whole process and is not counted
    std::string strFailure;
    long nLeaked = 0;
    CChainModel::SReached reached;
    {
        allocfail::CScope scope;
        {
            CSeededChoices choices(nSeed);
            CChainModel model(choices);
            for (long i = 0; i < nSteps && model.Step(); ++i) {
            }
            if (model.Failure().empty()) {
                model.ReleaseAll();
            }
            strFailure = model.Failure();
            reached = model.Reached();
        }
        nLeaked = scope.Leaked();
    }
    ASSERT_TRUE(strFailure.empty())
        << "seed " << nSeed << ", " << strFailure << "\nreplay: BUFNET_MODEL_SEED=" << nSeed
        << " BUFNET_MODEL_STEPS=" << nSteps;
    EXPECT_EQ(nLeaked, 0) << "seed " << nSeed << ": allocations left after every chain was "
                          << "released";
    if (nSteps >= 1000) {
        EXPECT_GT(reached.nFailedCalls, 0) << "seed " << nSeed << ": no allocation failed";
        EXPECT_GT(reached.nLimitRefusals, 0) << "seed " << nSeed << ": the limit was not reached";
        ExpectEveryKindFailed(reached, "seed " + std::to_string(nSeed));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::ValuesIn(Seeds()),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return "Seed" + std::to_string(info.param);
                         });

// The model itself must notice a chain that differs from it; otherwise every run above passes
// whatever the library does.
TEST(ModelSelfCheck, AChainChangedBehindTheModelsBackIsReported) {
    CSeededChoices choices(7);
    CChainModel model(choices);
    for (int i = 0; i < 200 && model.Step(); ++i) {
    }
    ASSERT_TRUE(model.Failure().empty()) << model.Failure();
    Handle hTouched = model.AnyLiveChain();
    ASSERT_NE(hTouched, 0u);
    ASSERT_TRUE(BUFNET_Appending(hTouched, "x", 1, 0));
    EXPECT_FALSE(model.CheckNow());
    EXPECT_NE(model.Failure().find("check of chain"), std::string::npos) << model.Failure();
}

TEST(ModelCorpus, EveryCorpusInputMatchesTheModel) {
    namespace fs = std::filesystem;
    const fs::path pathCorpus(BUFNET_FUZZ_CORPUS_DIR);
    ASSERT_TRUE(fs::is_directory(pathCorpus)) << pathCorpus;
    int nInputs = 0;
    CChainModel::SReached reachedAll;
    for (const fs::directory_entry& entry : fs::directory_iterator(pathCorpus)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        std::vector<char> vecInput((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
        std::string strFailure;
        CChainModel::SReached reached;
        EXPECT_TRUE(RunModelOnInput(reinterpret_cast<const std::uint8_t*>(vecInput.data()),
                                    vecInput.size(), strFailure, &reached))
            << entry.path().filename() << ": " << strFailure;
        reachedAll.Add(reached);
        ++nInputs;
    }
    EXPECT_GT(nInputs, 0);
    // The corpus is where the fuzzer starts: it must already reach the failure paths and the
    // length limit.
    EXPECT_GT(reachedAll.nFailedCalls, 0) << "no corpus input makes an allocation fail";
    EXPECT_GT(reachedAll.nLimitRefusals, 0) << "no corpus input reaches the length limit";
    ExpectEveryKindFailed(reachedAll, "the corpus");
}

}  // namespace
