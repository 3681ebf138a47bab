// The grammar of BUFNET_FAIL_ALLOCATION in the checked build: which values name which
// allocations, and which do not parse; and the platform's reading of a variable's value. What the
// values do in a process is tested by bufnet_fail_allocation_tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/allocationcheck.h"
#include "support/testplatform.h"

namespace {

const unsigned long long kEvery = ~0ULL;  // the last number of "N+"

struct SGrammarCase {
    const char* pszValue;
    bool bParses;
    unsigned long long nFirst;
    unsigned long long nLast;
};

const SGrammarCase kGrammarCases[] = {
    {"1", true, 1, 1},
    {"8", true, 8, 8},
    {"007", true, 7, 7},
    {"3-5", true, 3, 5},
    {"4-4", true, 4, 4},
    {"2+", true, 2, kEvery},
    {"1+", true, 1, kEvery},
    {"1000000000000000000", true, 1000000000000000000ULL, 1000000000000000000ULL},
    {"1-1000000000000000000", true, 1, 1000000000000000000ULL},
    {"0", false, 0, 0},
    {"00", false, 0, 0},
    {"0-3", false, 0, 0},
    {"3-0", false, 0, 0},
    {"3-1", false, 0, 0},
    {"0+", false, 0, 0},
    {"x", false, 0, 0},
    {"5-", false, 0, 0},
    {"-5", false, 0, 0},
    {"+", false, 0, 0},
    {"-", false, 0, 0},
    {"", false, 0, 0},
    // Spaces and tabs around the value are skipped, never between its parts.
    {" 5", true, 5, 5},
    {"5 ", true, 5, 5},
    {"\t 5 \t", true, 5, 5},
    {" 3-5\t", true, 3, 5},
    {"\t2+ ", true, 2, kEvery},
    {" ", false, 0, 0},
    {" \t ", false, 0, 0},
    {"5 -7", false, 0, 0},
    {"5- 7", false, 0, 0},
    {"5 +", false, 0, 0},
    {"5 x", false, 0, 0},
    {"5 5", false, 0, 0},
    {"5\n", false, 0, 0},
    {"\n5", false, 0, 0},
    {"5\r", false, 0, 0},
    {"5x", false, 0, 0},
    {"5++", false, 0, 0},
    {"5+3", false, 0, 0},
    {"1-2-3", false, 0, 0},
    {"1-2+", false, 0, 0},
    {"1000000000000000001", false, 0, 0},
    {"99999999999999999999999", false, 0, 0},
    {"1-1000000000000000001", false, 0, 0},
};

}  // namespace

TEST(AllocationCheckGrammar, EachValueNamesItsAllocationsOrDoesNotParse) {
    for (const SGrammarCase& row : kGrammarCases) {
        // Filled with other numbers first, so that an empty plan is seen to be written.
        CAllocationCheck::SPlan plan{99, 99};
        bool bParses = CAllocationCheck::Parse(row.pszValue, plan);
        EXPECT_EQ(bParses, row.bParses) << "value \"" << row.pszValue << "\"";
        EXPECT_EQ(plan.nFirst, row.nFirst) << "value \"" << row.pszValue << "\"";
        EXPECT_EQ(plan.nLast, row.nLast) << "value \"" << row.pszValue << "\"";
    }
    CAllocationCheck::SPlan plan{99, 99};
    EXPECT_FALSE(CAllocationCheck::Parse(nullptr, plan));
    EXPECT_EQ(plan.nFirst, 0u);
}

namespace {

const char kProbe[] = "BUFNET_TEST_READ_VARIABLE_PROBE";

void SetProbe(const char* pszValue) {
    ASSERT_TRUE(TestSetEnvironmentVariable(kProbe, pszValue));
}

struct SReadCase {
    const char* pszValue;  // null: unset
    std::size_t nLen;      // the buffer's size given to ReadVariable
    CAllocationCheck::EVariable nFound;
    const char* pszRead;
};

}  // namespace

// The platform's reading of the variable: the value exactly when it fits with its terminator,
// and an empty buffer otherwise, also when the buffer was full of other characters.
TEST(AllocationCheckVariable, IsReadWhenItFitsAndOtherwiseLeavesAnEmptyBuffer) {
    const std::string str63(63, 'a');
    const std::string str64(64, 'b');
    std::vector<SReadCase> vecCases = {
        {nullptr, 64, CAllocationCheck::VARIABLE_UNSET, ""},
        {"3-5", 64, CAllocationCheck::VARIABLE_READ, "3-5"},
        {str63.c_str(), 64, CAllocationCheck::VARIABLE_READ, str63.c_str()},
        {str64.c_str(), 64, CAllocationCheck::VARIABLE_TOO_LONG, ""},
        {"12", 3, CAllocationCheck::VARIABLE_READ, "12"},
        {"123", 3, CAllocationCheck::VARIABLE_TOO_LONG, ""},
        {"1", 1, CAllocationCheck::VARIABLE_TOO_LONG, ""},
    };
    if (!kTestEmptyValueRemovesVariable) {
        vecCases.push_back({"", 64, CAllocationCheck::VARIABLE_READ, ""});
    }
    for (const SReadCase& row : vecCases) {
        SCOPED_TRACE(std::string(row.pszValue == nullptr ? "(unset)" : row.pszValue) +
                     " into a buffer of " + std::to_string(row.nLen));
        SetProbe(row.pszValue);
        char szValue[80];
        std::memset(szValue, 'x', sizeof(szValue));
        EXPECT_EQ(CAllocationCheck::ReadVariable(kProbe, szValue, row.nLen), row.nFound);
        EXPECT_STREQ(szValue, row.pszRead);
        EXPECT_EQ(szValue[row.nLen], 'x') << "written beyond the buffer";
    }
    SetProbe(nullptr);
}
