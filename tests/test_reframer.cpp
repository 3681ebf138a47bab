// The record re-framer example, run as a program on generated streams: its output must equal what
// a plain copying re-framer makes of the same stream, and its summary must tell the truth.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

void PutBE32(std::string& strOut, uint32_t nValue) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) {
        strOut.push_back(static_cast<char>((nValue >> nShift) & 0xff));
    }
}

void PutLE32(std::string& strOut, uint32_t nValue) {
    for (int nShift = 0; nShift < 32; nShift += 8) {
        strOut.push_back(static_cast<char>((nValue >> nShift) & 0xff));
    }
}

uint32_t GetBE32(const std::string& strIn, size_t nPos) {
    uint32_t nValue = 0;
    for (size_t i = 0; i < 4; ++i) {
        nValue = (nValue << 8) | static_cast<unsigned char>(strIn[nPos + i]);
    }
    return nValue;
}

struct SReference {
    std::string strOut;
    long long nRecords = 0;
    long long nLeftOver = 0;
};

// The copying reference: reads each complete record and writes its new header and a copy of its
// payload.
SReference Reframe(const std::string& strIn) {
    SReference ref;
    size_t nPos = 0;
    while (strIn.size() - nPos >= 4) {
        uint32_t nLen = GetBE32(strIn, nPos);
        if (strIn.size() - nPos - 4 < nLen) {
            break;
        }
        PutLE32(ref.strOut, nLen);
        PutLE32(ref.strOut, static_cast<uint32_t>(ref.nRecords));
        ref.strOut.append(strIn, nPos + 4, nLen);
        nPos += 4 + nLen;
        ++ref.nRecords;
    }
    ref.nLeftOver = static_cast<long long>(strIn.size() - nPos);
    return ref;
}

// nRecords records with random payloads whose lengths are drawn from vecLens.
std::string MakeStream(int nRecords, const std::vector<uint32_t>& vecLens, unsigned nSeed) {
    std::mt19937 random(nSeed);
    std::string strStream;
    for (int i = 0; i < nRecords; ++i) {
        uint32_t nLen = vecLens[random() % vecLens.size()];
        if (nLen > 1) {
            nLen = 1 + random() % nLen;
        }
        PutBE32(strStream, nLen);
        for (uint32_t j = 0; j < nLen; ++j) {
            strStream.push_back(static_cast<char>(random() & 0xff));
        }
    }
    return strStream;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& strPath, const std::string& strBytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

// The value of the summary line that starts with pszKey, or -1 when there is none.
long long SummaryValue(const std::string& strSummary, const std::string& strKey) {
    std::istringstream lines(strSummary);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        if (strLine.compare(0, strKey.size() + 2, strKey + ": ") == 0) {
            return std::stoll(strLine.substr(strKey.size() + 2));
        }
    }
    return -1;
}

struct SRun {
    int nExit;
    std::string strOut;
    std::string strSummary;
};

// A folder of this process's own, removed with everything in it when the process ends.
class CScratchDir {
public:
    CScratchDir() {
        std::string strTemplate = ::testing::TempDir() + "bufnet_reframer_cli_XXXXXX";
        if (mkdtemp(&strTemplate[0]) != nullptr) {
            m_strPath = strTemplate + "/";
        }
    }
    ~CScratchDir() {
        if (!m_strPath.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_strPath, error);
        }
    }
    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;  // empty when it could not be made
};

const std::string& ScratchDir() {
    static const CScratchDir s_dir;
    return s_dir.GetPath();
}

// The files of one run live in this process's scratch folder, so that suites running at once on
// one machine (two builds, or CI beside a developer) never share a file.
SRun RunReframer(const std::string& strName, const std::string* pInput) {
    const std::string strBase = ScratchDir() + strName;
    std::string strCommand = std::string("'") + BUFNET_REFRAMER_PATH + "' -o '" + strBase + ".out'";
    if (pInput != nullptr) {
        WriteFile(strBase + ".in", *pInput);
        strCommand += " '" + strBase + ".in'";
    }
    strCommand += " 2>'" + strBase + ".err'";
    int nStatus = std::system(strCommand.c_str());
    SRun run{WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, ReadFile(strBase + ".out"),
             ReadFile(strBase + ".err")};
    return run;
}

struct SStreamCase {
    const char* pszName;
    std::string strStream;
    int nExit;
    bool bReadsToTheEnd;  // false: the program stops reading at a corrupt length
};

void PrintTo(const SStreamCase& test, std::ostream* pOut) {
    *pOut << test.pszName;
}

class ReframerTest : public ::testing::TestWithParam<SStreamCase> {};

TEST_P(ReframerTest, WritesWhatACopyingReframerWritesAndCopiesNoPayload) {
    const SStreamCase& test = GetParam();
    const SReference ref = Reframe(test.strStream);
    const SRun run = RunReframer(test.pszName, &test.strStream);

    EXPECT_EQ(run.nExit, test.nExit) << run.strSummary;
    EXPECT_TRUE(run.strOut == ref.strOut) << "output differs: " << run.strOut.size() << " bytes, "
                                          << ref.strOut.size() << " expected";
    EXPECT_EQ(SummaryValue(run.strSummary, "records"), ref.nRecords) << run.strSummary;
    EXPECT_EQ(SummaryValue(run.strSummary, "bytes out"), static_cast<long long>(ref.strOut.size()));
    if (test.bReadsToTheEnd) {
        EXPECT_EQ(SummaryValue(run.strSummary, "bytes in"),
                  static_cast<long long>(test.strStream.size()));
        EXPECT_EQ(SummaryValue(run.strSummary, "bytes left over"), ref.nLeftOver);
    }
    EXPECT_EQ(SummaryValue(run.strSummary, "payload bytes copied after intake"), 0);
}

std::vector<SStreamCase> StreamCases() {
    // Lengths around the re-framer's 16 KiB reserve and its chunk sizes, and empty records.
    const std::vector<uint32_t> vecLens = {0, 1, 3, 200, 5000, 16384, 70000};
    const std::string strRecords = MakeStream(400, vecLens, 7);
    std::string strCutPayload = strRecords;
    PutBE32(strCutPayload, 9000);
    strCutPayload.append(4000, 'p');
    std::string strLongLength = MakeStream(3, vecLens, 9);
    PutBE32(strLongLength, 0x7fffffffu);
    strLongLength += MakeStream(20, vecLens, 11);
    return {
        {"Mixed", strRecords, 0, true},
        {"Empty", "", 0, true},
        {"OneEmptyRecord", std::string(4, '\0'), 0, true},
        {"EndsInsideAHeader", strRecords + std::string("\0\0", 2), 1, true},
        {"EndsInsideAPayload", strCutPayload, 1, true},
        {"CorruptLength", strLongLength, 1, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, ReframerTest, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<SStreamCase>& info) {
                             return std::string(info.param.pszName);
                         });

// Without an input the program re-frames its own sample: the output must parse as re-framed
// records that account for every byte the summary reports.
TEST(ReframerSample, OutputIsConsistentWithTheSummary) {
    const SRun run = RunReframer("Sample", nullptr);
    ASSERT_EQ(run.nExit, 0) << run.strSummary;
    const long long nRecords = SummaryValue(run.strSummary, "records");
    ASSERT_GT(nRecords, 0) << run.strSummary;
    EXPECT_EQ(SummaryValue(run.strSummary, "bytes out"), static_cast<long long>(run.strOut.size()));
    EXPECT_EQ(SummaryValue(run.strSummary, "bytes in") + 4 * nRecords,
              static_cast<long long>(run.strOut.size()));
    EXPECT_EQ(SummaryValue(run.strSummary, "payload bytes copied after intake"), 0);

    size_t nPos = 0;
    long long nSeen = 0;
    while (run.strOut.size() - nPos >= 8) {
        uint32_t nLen = 0;
        uint32_t nSequence = 0;
        for (int i = 3; i >= 0; --i) {
            nLen = (nLen << 8) | static_cast<unsigned char>(run.strOut[nPos + i]);
            nSequence = (nSequence << 8) | static_cast<unsigned char>(run.strOut[nPos + 4 + i]);
        }
        ASSERT_EQ(nSequence, static_cast<uint32_t>(nSeen));
        nPos += 8 + nLen;
        ++nSeen;
    }
    EXPECT_EQ(nPos, run.strOut.size());
    EXPECT_EQ(nSeen, nRecords);
}

// The exit status, standard output and standard error of one run.
struct SCommandRun {
    int nExit;
    std::string strOut;
    std::string strErr;
};

// Runs the re-framer through the shell with strArgs (quoted as needed) in a scratch folder of this
// process's own, so that concurrent runs of the suite never share a file.
SCommandRun RunReframerWith(const std::string& strArgs, const std::string& strName) {
    const std::string strBase = ScratchDir() + strName;
    // The arguments come last, so that a redirection among them takes precedence.
    const std::string strCommand = std::string("cd '") + ScratchDir() + "' && '" +
                                   BUFNET_REFRAMER_PATH + "' >'" + strBase + ".stdout' 2>'" +
                                   strBase + ".stderr' " + strArgs;
    const int nStatus = std::system(strCommand.c_str());
    return SCommandRun{WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1,
                       ReadFile(strBase + ".stdout"), ReadFile(strBase + ".stderr")};
}

class ReframerCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ScratchDir().empty());
        m_strStream = MakeStream(50, {0, 7, 300, 20000}, 5);
        WriteFile(ScratchDir() + "in.bin", m_strStream);
    }

    std::string m_strStream;
};

TEST_F(ReframerCommandLine, DashReadsTheStandardInput) {
    const SCommandRun run = RunReframerWith("- <in.bin", "dash");
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_TRUE(run.strOut == Reframe(m_strStream).strOut) << run.strOut.size() << " bytes";
    EXPECT_EQ(SummaryValue(run.strErr, "bytes in"), static_cast<long long>(m_strStream.size()));
}

TEST_F(ReframerCommandLine, HelpPrintsUsageAndReframesNothing) {
    const SCommandRun run = RunReframerWith("--help", "help");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut.rfind("usage: bufnet_reframer", 0), 0u) << run.strOut;
    EXPECT_EQ(run.strErr, "");
}

// However the input file is named again as the output, the program refuses before it opens the
// output, so the input keeps its bytes.
TEST_F(ReframerCommandLine, OutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    ASSERT_EQ(symlink("in.bin", (ScratchDir() + "alias.bin").c_str()), 0);
    const struct {
        const char* pszName;
        const char* pszArgs;
    } cases[] = {
        {"same", "-o in.bin in.bin"},       {"dotted", "-o ./in.bin in.bin"},
        {"symlink", "-o alias.bin in.bin"}, {"stdin", "-o in.bin - <in.bin"},
        {"stdout", "in.bin >>in.bin"},
    };
    for (const auto& test : cases) {
        const SCommandRun run = RunReframerWith(test.pszArgs, test.pszName);
        EXPECT_EQ(run.nExit, 2) << test.pszName << ": " << run.strErr;
        EXPECT_NE(run.strErr.find("the output is the input"), std::string::npos)
            << test.pszName << ": " << run.strErr;
        EXPECT_TRUE(ReadFile(ScratchDir() + "in.bin") == m_strStream) << test.pszName;
    }
}

TEST_F(ReframerCommandLine, FailedWriteFailsTheRunAndTheSummaryCountsNothingWritten) {
    const SCommandRun run = RunReframerWith("-o /dev/full in.bin", "full");
    EXPECT_EQ(run.nExit, 1) << run.strErr;
    EXPECT_NE(run.strErr.find("write failed"), std::string::npos) << run.strErr;
    EXPECT_EQ(SummaryValue(run.strErr, "records"), 0) << run.strErr;
    EXPECT_EQ(SummaryValue(run.strErr, "bytes out"), 0) << run.strErr;
}

TEST_F(ReframerCommandLine, TooLongARecordNamesTheLimit) {
    std::string strStream;
    PutBE32(strStream, 0x7fffffffu);
    WriteFile(ScratchDir() + "long.bin", strStream);
    const SCommandRun run = RunReframerWith("long.bin", "long");
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("record of 2147483647 bytes at 0 is longer than the limit of "
                              "67108864 bytes"),
              std::string::npos)
        << run.strErr;
}

}  // namespace
