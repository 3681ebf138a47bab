// The record re-framer example, run as a program on generated streams: its output must equal what
// a plain copying re-framer makes of the same stream, and its summary must tell the truth.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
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

// Each mistake on the command line is named in one line before the usage line, with status 2,
// and nothing is written: not to the standard output, not to a named output.
TEST_F(ReframerCommandLine, ArgumentErrorsAreNamedInOneLineBeforeTheUsage) {
    const std::string strUsage = RunReframerWith("--help", "usage").strOut;
    ASSERT_EQ(strUsage.rfind("usage: bufnet_reframer", 0), 0u) << strUsage;
    const struct {
        const char* pszName;
        const char* pszArgs;
        const char* pszProblem;
    } cases[] = {
        {"unknown", "-x in.bin", "unknown option: -x"},
        {"unknown-long", "in.bin --fast", "unknown option: --fast"},
        {"o-last", "in.bin -o", "-o needs an output file name"},
        {"o-alone", "-o", "-o needs an output file name"},
        {"o-empty", "-o '' in.bin", "-o needs an output file name, not an empty one"},
        {"second-output", "-o a.out -o b.out in.bin", "more than one output: b.out"},
        {"second-input", "in.bin in.bin", "more than one input: in.bin"},
        {"second-input-after-dashes", "in.bin -- -x", "more than one input: -x"},
        {"empty-input", "''", "an input file name is empty"},
    };
    for (const auto& test : cases) {
        const SCommandRun run = RunReframerWith(test.pszArgs, test.pszName);
        EXPECT_EQ(run.nExit, 2) << test.pszName << ": " << run.strErr;
        EXPECT_EQ(run.strErr, std::string("bufnet_reframer: ") + test.pszProblem + "\n" + strUsage)
            << test.pszName;
        EXPECT_EQ(run.strOut.size(), 0u) << test.pszName;
        EXPECT_FALSE(std::filesystem::exists(ScratchDir() + "a.out")) << test.pszName;
        EXPECT_FALSE(std::filesystem::exists(ScratchDir() + "b.out")) << test.pszName;
    }
}

// After "--" every argument is a file name, the options' names included; "-" stays the standard
// input (OutputGoesWhereTheArgumentsSay). Each name here is a file holding the stream, and the run
// must re-frame it; "-o" read as the option would take the next argument as the output.
TEST_F(ReframerCommandLine, AfterDashesEveryArgumentIsAFileName) {
    const struct {
        const char* pszName;
        const char* pszFile;  // the input file, made as a copy of the stream
        const char* pszArgs;
        int nExit;
        const char* pszProblem;  // for status 2: the one line before the usage
    } cases[] = {
        {"o", "-o", "-- -o", 0, nullptr},
        {"help", "--help", "-- --help", 0, nullptr},
        {"h", "-h", "-- -h", 0, nullptr},
        {"dashes", "--", "-- --", 0, nullptr},
        {"unknown", "-x", "-- -x", 0, nullptr},
        {"o-then-name", "-o", "-- -o o.out", 2, "more than one input: o.out"},
        {"output-before", "-h", "-o h.out -- -h", 0, nullptr},
    };
    const std::string strUsage = RunReframerWith("--help", "usage").strOut;
    const std::string strWant = Reframe(m_strStream).strOut;
    for (const auto& test : cases) {
        const std::string strFile = ScratchDir() + test.pszFile;
        std::filesystem::remove(strFile);
        std::filesystem::copy_file(ScratchDir() + "in.bin", strFile);
        const SCommandRun run = RunReframerWith(test.pszArgs, std::string("after-") + test.pszName);
        EXPECT_EQ(run.nExit, test.nExit) << test.pszName << ": " << run.strErr;
        if (test.nExit == 2) {
            EXPECT_EQ(run.strErr,
                      std::string("bufnet_reframer: ") + test.pszProblem + "\n" + strUsage)
                << test.pszName;
            EXPECT_FALSE(std::filesystem::exists(ScratchDir() + "o.out")) << test.pszName;
            continue;
        }
        const bool bNamedOutput = std::strstr(test.pszArgs, "-o h.out") != nullptr;
        const std::string strGot = bNamedOutput ? ReadFile(ScratchDir() + "h.out") : run.strOut;
        EXPECT_TRUE(strGot == strWant) << test.pszName << ": " << strGot.size() << " bytes, "
                                       << strWant.size() << " expected; " << run.strErr;
        EXPECT_EQ(SummaryValue(run.strErr, "bytes in"), static_cast<long long>(m_strStream.size()))
            << test.pszName << ": " << run.strErr;
    }
}

// "-o -" is the standard output, "--" ends the options, and a closed standard stream that the run
// does not use changes nothing: the re-framed stream lands where the arguments say, whole.
TEST_F(ReframerCommandLine, OutputGoesWhereTheArgumentsSay) {
    std::filesystem::copy_file(ScratchDir() + "in.bin", ScratchDir() + "-x");
    const struct {
        const char* pszName;
        const char* pszArgs;
        const char* pszOutput;  // nullptr: the standard output
    } cases[] = {
        {"o-dash", "-o - in.bin", nullptr},
        {"dashes", "-- in.bin", nullptr},
        {"dashes-then-a-name-like-an-option", "-- -x", nullptr},
        {"dashes-then-dash", "-o - -- - <in.bin", nullptr},
        {"stdin-closed", "in.bin <&-", nullptr},
        {"stdout-closed", "-o stdout-closed.bin in.bin >&-", "stdout-closed.bin"},
        // The output opened first would take descriptor 2, and the summary with it.
        {"stderr-closed", "-o stderr-closed.bin - <in.bin 2>&-", "stderr-closed.bin"},
    };
    const std::string strWant = Reframe(m_strStream).strOut;
    for (const auto& test : cases) {
        const SCommandRun run = RunReframerWith(test.pszArgs, test.pszName);
        EXPECT_EQ(run.nExit, 0) << test.pszName << ": " << run.strErr;
        const std::string strGot =
            test.pszOutput == nullptr ? run.strOut : ReadFile(ScratchDir() + test.pszOutput);
        EXPECT_TRUE(strGot == strWant)
            << test.pszName << ": " << strGot.size() << " bytes, " << strWant.size() << " expected";
        EXPECT_FALSE(std::filesystem::exists(ScratchDir() + "-")) << test.pszName;
    }
}

// A closed standard stream that the run would read or write is refused as what it is, before
// anything is read; no file the program opens takes its descriptor.
TEST_F(ReframerCommandLine, ClosedStandardStreamIsRefusedAsClosed) {
    const struct {
        const char* pszName;
        const char* pszArgs;
        const char* pszMessage;
    } cases[] = {
        {"stdout", "in.bin >&-", "the standard output is closed; nothing read"},
        {"stdout-o-dash", "-o - - <in.bin >&-", "the standard output is closed; nothing read"},
        {"stdin", "- <&-", "the standard input is closed; nothing written"},
    };
    for (const auto& test : cases) {
        const SCommandRun run = RunReframerWith(test.pszArgs, test.pszName);
        EXPECT_EQ(run.nExit, 2) << test.pszName << ": " << run.strErr;
        EXPECT_EQ(run.strErr, std::string("bufnet_reframer: ") + test.pszMessage + "\n")
            << test.pszName;
        EXPECT_TRUE(ReadFile(ScratchDir() + "in.bin") == m_strStream) << test.pszName;
    }
}

// One device as input and output is two streams, not one file that writing would overwrite: the
// run goes through.
TEST_F(ReframerCommandLine, OneDeviceAsInputAndOutputIsNotRefused) {
    const struct {
        const char* pszName;
        const char* pszArgs;
    } cases[] = {
        {"stdin-stdout", "- </dev/null >/dev/null"},
        {"stdin-named-output", "-o /dev/null - </dev/null"},
        {"named-input-stdout", "/dev/null >/dev/null"},
        {"named-input-named-output", "-o /dev/null /dev/null"},
    };
    for (const auto& test : cases) {
        const SCommandRun run = RunReframerWith(test.pszArgs, test.pszName);
        EXPECT_EQ(run.nExit, 0) << test.pszName << ": " << run.strErr;
        EXPECT_EQ(SummaryValue(run.strErr, "records"), 0) << test.pszName << ": " << run.strErr;
    }
}

// The longest record allowed, 64 MiB, is taken; one byte more is refused as a corrupt length.
// Whole, the longest record is re-framed and written out, through a pipe so that no file of that
// size is written; that run takes seconds under a sanitizer, so those builds only see that its
// header is taken: the stream then ends inside the record, and nothing says it is too long.
TEST(ReframerLimit, TheLongestRecordIsTakenAndOneByteMoreIsRefused) {
    ASSERT_FALSE(ScratchDir().empty());
    const char* const pszTooLong =
        "record of 67108865 bytes at 0 is longer than the limit of 67108864 bytes";
    struct SLimitCase {
        const char* pszName;
        const char* pszHeader;  // as printf writes it
        long long nPayload;
        int nExit;
        long long nRecords;
        long long nBytesOut;
        const char* pszMessage;
    };
    std::vector<SLimitCase> vecCases;
    if (!BUFNET_SANITIZED) {
        vecCases.push_back(
            {"at-the-limit", "\\004\\000\\000\\000", 64LL << 20, 0, 1, 8 + (64LL << 20), nullptr});
    }
    vecCases.push_back({"at-the-limit-cut", "\\004\\000\\000\\000", 0, 1, 0, 0,
                        "the stream ends inside a record"});
    vecCases.push_back({"one-byte-over", "\\004\\000\\000\\001", 0, 1, 0, 0, pszTooLong});
    for (const SLimitCase& test : vecCases) {
        const std::string strBase = ScratchDir() + test.pszName;
        const std::string strCommand = std::string("{ printf '") + test.pszHeader + "'; head -c " +
                                       std::to_string(test.nPayload) + " /dev/zero; } | '" +
                                       BUFNET_REFRAMER_PATH + "' -o /dev/null - 2>'" + strBase +
                                       ".stderr'";
        const int nStatus = std::system(strCommand.c_str());
        const std::string strErr = ReadFile(strBase + ".stderr");
        EXPECT_EQ(WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, test.nExit)
            << test.pszName << ": " << strErr;
        EXPECT_EQ(SummaryValue(strErr, "records"), test.nRecords) << test.pszName << ": " << strErr;
        EXPECT_EQ(SummaryValue(strErr, "bytes out"), test.nBytesOut)
            << test.pszName << ": " << strErr;
        if (test.pszMessage != nullptr) {
            EXPECT_NE(strErr.find(test.pszMessage), std::string::npos)
                << test.pszName << ": " << strErr;
        } else {
            EXPECT_EQ(strErr.find("bufnet_reframer:"), std::string::npos)
                << test.pszName << ": " << strErr;
        }
        if (test.pszMessage != pszTooLong) {
            EXPECT_EQ(strErr.find("longer than the limit"), std::string::npos)
                << test.pszName << ": " << strErr;
        }
    }
}

// Runs the re-framer with vecArgs as a child of this process and gives back its exit status (-1
// when a signal ended it) and its standard error. fnInChild prepares the child just before the
// program starts (limits, signals, descriptors); fnWhileRunning runs in this process meanwhile,
// before the standard error is read.
template <typename FnInChild, typename FnWhileRunning>
std::pair<int, std::string> RunChild(const std::vector<std::string>& vecArgs, FnInChild fnInChild,
                                     FnWhileRunning fnWhileRunning) {
    std::vector<char*> vecArgv;
    for (const std::string& strArg : vecArgs) {
        vecArgv.push_back(const_cast<char*>(strArg.c_str()));
    }
    vecArgv.push_back(nullptr);
    int fdErr[2];
    if (pipe(fdErr) != 0) {
        return {-2, "pipe failed"};
    }
    const pid_t nPid = fork();
    if (nPid == 0) {
        dup2(fdErr[1], 2);
        close(fdErr[0]);
        close(fdErr[1]);
        fnInChild();
        execv(BUFNET_REFRAMER_PATH, vecArgv.data());
        _exit(127);
    }
    close(fdErr[1]);
    fnWhileRunning();
    std::string strErr;
    char buf[4096];
    ssize_t nRead;
    while ((nRead = read(fdErr[0], buf, sizeof(buf))) > 0) {
        strErr.append(buf, static_cast<size_t>(nRead));
    }
    close(fdErr[0]);
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
    // A program ended by a signal gives 128 + the signal, as a shell shows it.
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus), strErr};
}

// The number of re-framed records that lie whole in the first nBytes of strOut.
long long WholeRecords(const std::string& strOut, long long nBytes) {
    long long nRecords = 0;
    long long nPos = 0;
    while (nPos + 8 <= nBytes) {
        uint32_t nLen = 0;
        for (int i = 3; i >= 0; --i) {
            nLen = (nLen << 8) | static_cast<unsigned char>(strOut[nPos + i]);
        }
        nPos += 8 + nLen;
        if (nPos > nBytes) {
            break;
        }
        ++nRecords;
    }
    return nRecords;
}

// A write that stops part of the way, at each kind of place in a record: the summary counts the
// bytes that went out and, as records, only those whose 8-byte header and payload both did. The
// output is a regular file that may grow to a given size only; a write past it fails (EFBIG) after
// the bytes that fit, as on a full disk.
TEST(ReframerPartialWrite, SummaryCountsOnlyRecordsWrittenWhole) {
    ASSERT_FALSE(ScratchDir().empty());
    // Re-framed: a 10-byte record at [0, 18), an empty one at [18, 26), a 100-byte one at
    // [26, 134) and a 30-byte one at [134, 172).
    std::string strStream;
    for (uint32_t nLen : {10u, 0u, 100u, 30u}) {
        PutBE32(strStream, nLen);
        strStream.append(nLen, static_cast<char>('a' + nLen % 26));
    }
    const std::string strIn = ScratchDir() + "limit.in";
    WriteFile(strIn, strStream);
    const std::string strWant = Reframe(strStream).strOut;
    ASSERT_EQ(strWant.size(), 172u);
    const struct {
        rlim_t nLimit;
        long long nRecords;
    } cases[] = {
        {5, 0},    // inside the first header
        {8, 0},    // the first header, none of its payload
        {17, 0},   // one byte short of the first record
        {18, 1},   // the first record
        {22, 1},   // inside the empty record's header
        {26, 2},   // the empty record
        {133, 2},  // one byte short of the third record
        {171, 3},  // one byte short of the last record
    };
    for (const auto& test : cases) {
        const std::string strOut = ScratchDir() + "limit-" + std::to_string(test.nLimit) + ".out";
        const auto run = RunChild(
            {"bufnet_reframer", "-o", strOut, strIn},
            [&test] {
                const rlimit limit{test.nLimit, test.nLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
                signal(SIGXFSZ, SIG_IGN);
            },
            [] {});
        const std::string strCase = "limit " + std::to_string(test.nLimit) + ": " + run.second;
        EXPECT_EQ(run.first, 1) << strCase;
        EXPECT_NE(run.second.find("write failed: File too large"), std::string::npos) << strCase;
        EXPECT_EQ(SummaryValue(run.second, "bytes out"), static_cast<long long>(test.nLimit))
            << strCase;
        EXPECT_EQ(SummaryValue(run.second, "records"), test.nRecords) << strCase;
        EXPECT_TRUE(ReadFile(strOut) == strWant.substr(0, test.nLimit)) << strCase;
    }
}

// Output to a pipe whose reader goes away early, with SIGPIPE at its default (as a shell starts
// a pipeline): the program is not ended by the signal; the write fails, and what was written
// before is counted as above.
TEST(ReframerPartialWrite, PipeClosedEarlyCountsWhatReachedIt) {
    ASSERT_FALSE(ScratchDir().empty());
    // Several times a pipe's buffer, so that writes are still to come when the reader goes.
    const std::string strStream = MakeStream(100, {20000}, 3);
    const std::string strIn = ScratchDir() + "pipe.in";
    WriteFile(strIn, strStream);
    const std::string strWant = Reframe(strStream).strOut;
    const size_t kReadBefore = 1000;
    int fdOut[2];
    ASSERT_EQ(pipe(fdOut), 0);
    std::string strRead(kReadBefore, '\0');
    size_t nHave = 0;
    const auto run = RunChild(
        {"bufnet_reframer", strIn},
        [&fdOut] {
            dup2(fdOut[1], 1);
            close(fdOut[0]);
            close(fdOut[1]);
            signal(SIGPIPE, SIG_DFL);
        },
        [&] {
            close(fdOut[1]);
            ssize_t nRead;
            while (nHave < kReadBefore &&
                   (nRead = read(fdOut[0], &strRead[nHave], kReadBefore - nHave)) > 0) {
                nHave += static_cast<size_t>(nRead);
            }
            close(fdOut[0]);
        });
    ASSERT_EQ(nHave, kReadBefore);
    EXPECT_TRUE(strRead == strWant.substr(0, kReadBefore));
    EXPECT_EQ(run.first, 1) << run.second;
    EXPECT_NE(run.second.find("write failed: Broken pipe"), std::string::npos) << run.second;
    const long long nBytesOut = SummaryValue(run.second, "bytes out");
    EXPECT_GE(nBytesOut, static_cast<long long>(kReadBefore)) << run.second;
    EXPECT_LT(nBytesOut, static_cast<long long>(strWant.size())) << run.second;
    EXPECT_EQ(SummaryValue(run.second, "records"), WholeRecords(strWant, nBytesOut)) << run.second;
}

}  // namespace
