// bufnet_reframer: re-frames a stream of length-prefixed records without copying their payload.
//
//   bufnet_reframer [-o OUTPUT] [INPUT | -]
//
// Input records are a 4-byte big-endian payload length followed by the payload. Each one is
// written out with a new 8-byte header, the payload length and the record's sequence number
// (both 32-bit little-endian), followed by the same payload. Records go to OUTPUT (default: the
// standard output; OUTPUT "-" is the standard output too); a summary goes to the standard error.
// INPUT "-" is the standard input; without INPUT the program re-frames a sample stream that it
// generates itself. After "--" every argument is an input name, also one that starts with "-".
// An OUTPUT that is the INPUT file (one regular file, under whatever name) is refused before
// anything is written, and so is a closed standard stream that the run would read or write; a
// closed standard stream is never taken by a file the program opens. The summary counts only the
// records that were written out whole, header and payload.
//
// How the bytes move: the stream is read in chunks of varying size and appended, with a reserve,
// to one chain; that intake is the only copy of a payload byte. Complete records are found by
// reading their headers with offset copies, cut off the front with Split (the payload stays in
// the intake buffers, shared), given their new header with Prepend, and written with writev over
// their segments. The summary's count of copied payload bytes is measured, not assumed: every
// payload byte written must come from the very address where intake put it.
//
// Exit status: 0 when every record was complete, 1 for a truncated or malformed stream or an I/O
// error (a failed write included, also the one to a reader that has gone away: SIGPIPE is
// ignored, so that the run ends with its message and the summary), 2 for a usage error (one line
// that names it, then the usage) and for a run refused before anything is read (the output is the
// input, a closed standard stream).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "bufnet/exports/bufnetchain.h"

namespace {

const int kOldHeaderLen = 4;
const int kNewHeaderLen = 8;
const int kMaxPayloadLen = 64 * 1024 * 1024;  // longer lengths mean a corrupt stream
const int kReserve = 16 * 1024;               // room of each intake segment
const int kChunkLens[] = {1, 5, 64, 700, 4096, 13, 16384, 250, 9000};

// Where intake put each stream byte, for as long as some of them are not yet written out.
class CIntakeLedger {
public:
    // Notes that the nLen stream bytes from nStreamOffset were stored at pBuf.
    void Add(long long nStreamOffset, const BYTE* pBuf, int nLen) {
        m_dequePieces.push_back(SPiece{nStreamOffset, pBuf, nLen});
    }

    // Checks that the nLen bytes at pBuf are the stream bytes from nStreamOffset in the place
    // where intake stored them, and gives how many are not (that is, were copied since).
    long long CountCopied(long long nStreamOffset, const BYTE* pBuf, int nLen) const {
        long long nCopied = 0;
        for (const SPiece& piece : m_dequePieces) {
            if (nLen == 0) {
                break;
            }
            const long long nPieceEnd = piece.nStreamOffset + piece.nLen;
            if (nStreamOffset < piece.nStreamOffset || nStreamOffset >= nPieceEnd) {
                continue;
            }
            const int nTake = static_cast<int>(
                nLen < nPieceEnd - nStreamOffset ? nLen : nPieceEnd - nStreamOffset);
            if (pBuf != piece.pBuf + (nStreamOffset - piece.nStreamOffset)) {
                nCopied += nTake;
            }
            pBuf += nTake;
            nStreamOffset += nTake;
            nLen -= nTake;
        }
        return nCopied + nLen;  // bytes the ledger does not know were not intake's
    }

    // Forgets the pieces that lie wholly before nStreamOffset.
    void Drop(long long nStreamOffset) {
        while (!m_dequePieces.empty() &&
               m_dequePieces.front().nStreamOffset + m_dequePieces.front().nLen <= nStreamOffset) {
            m_dequePieces.pop_front();
        }
    }

private:
    struct SPiece {
        long long nStreamOffset;
        const BYTE* pBuf;
        int nLen;
    };
    std::deque<SPiece> m_dequePieces;  // in stream order
};

struct SSummary {
    long long nRecords = 0;
    long long nBytesIn = 0;
    long long nBytesOut = 0;
    long long nPayloadCopied = 0;
};

// The input: a file, or the generated sample held in memory.
class CSource {
public:
    explicit CSource(int nFd) : m_nFd(nFd) {}
    explicit CSource(std::string strSample) : m_nFd(-1), m_strSample(std::move(strSample)) {}

    // Reads up to nLen bytes; 0 at the end, -1 on an error.
    int Read(BYTE* pBuf, int nLen) {
        if (m_nFd >= 0) {
            ssize_t nRead;
            do {
                nRead = read(m_nFd, pBuf, static_cast<size_t>(nLen));
            } while (nRead < 0 && errno == EINTR);
            return static_cast<int>(nRead);
        }
        size_t nLeft = m_strSample.size() - m_nPos;
        size_t nTake = nLeft < static_cast<size_t>(nLen) ? nLeft : static_cast<size_t>(nLen);
        std::memcpy(pBuf, m_strSample.data() + m_nPos, nTake);
        m_nPos += nTake;
        return static_cast<int>(nTake);
    }

private:
    int m_nFd;
    std::string m_strSample;
    size_t m_nPos = 0;
};

// 600 records of pseudo-random lengths (empty ones and some longer than a reserve among them),
// each payload byte telling its record and position.
std::string MakeSample() {
    std::string strStream;
    uint32_t nSeed = 12345;
    for (int nRecord = 0; nRecord < 600; ++nRecord) {
        nSeed = nSeed * 1103515245u + 12345u;
        uint32_t nLen = (nSeed >> 8) % 3000;
        if (nRecord % 50 == 7) {
            nLen = 40000 + nLen;
        } else if (nRecord % 11 == 0) {
            nLen = 0;
        }
        for (int nShift = 24; nShift >= 0; nShift -= 8) {
            strStream.push_back(static_cast<char>((nLen >> nShift) & 0xff));
        }
        for (uint32_t i = 0; i < nLen; ++i) {
            strStream.push_back(static_cast<char>((nRecord * 31 + i) & 0xff));
        }
    }
    return strStream;
}

// Writes every entry of vecIov in order; false on an error. nWritten tells how many bytes went
// out, also when a write failed part of the way.
bool WriteAll(int nFd, std::vector<iovec>& vecIov, long long& nWritten) {
    nWritten = 0;
    size_t nFirst = 0;
    while (nFirst < vecIov.size()) {
        int nCount =
            static_cast<int>(vecIov.size() - nFirst < IOV_MAX ? vecIov.size() - nFirst : IOV_MAX);
        ssize_t nDoneNow = writev(nFd, &vecIov[nFirst], nCount);
        if (nDoneNow < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        nWritten += nDoneNow;
        // Steps past what was written; a short write leaves the rest of an entry for later.
        size_t nDone = static_cast<size_t>(nDoneNow);
        while (nFirst < vecIov.size() && nDone >= vecIov[nFirst].iov_len) {
            nDone -= vecIov[nFirst].iov_len;
            ++nFirst;
        }
        if (nDone > 0) {
            vecIov[nFirst].iov_base = static_cast<BYTE*>(vecIov[nFirst].iov_base) + nDone;
            vecIov[nFirst].iov_len -= nDone;
        }
    }
    return true;
}

void PutLE32(BYTE* pDst, uint32_t nValue) {
    for (int i = 0; i < 4; ++i) {
        pDst[i] = static_cast<BYTE>(nValue >> (8 * i));
    }
}

class CReframer {
public:
    CReframer(int nOutFd, SSummary& summary) : m_nOutFd(nOutFd), m_summary(summary) {}

    // Takes one chunk of the stream into the chain: the one copy of its bytes.
    bool Intake(const BYTE* pChunk, int nLen) {
        bool bOk;
        if (m_chain.IsNull()) {
            m_chain = CBufnetChain::FromBytes(pChunk, nLen, kReserve);
            bOk = !m_chain.IsNull();
        } else {
            bOk = m_chain.Append(pChunk, nLen, kReserve);
        }
        if (!bOk) {
            std::fprintf(stderr, "bufnet_reframer: cannot take %d bytes\n", nLen);
            return false;
        }
        // The chunk's bytes are the chain's last nLen bytes; note where they landed.
        CBufnetChain::SegmentList vecSegments;
        m_chain.GetSegments(vecSegments);
        int nSkip = m_chain.GetLength() - nLen;
        long long nStreamOffset = m_summary.nBytesIn;
        for (const auto& segment : vecSegments) {
            if (nSkip >= segment.second) {
                nSkip -= segment.second;
                continue;
            }
            m_ledger.Add(nStreamOffset, segment.first + nSkip, segment.second - nSkip);
            nStreamOffset += segment.second - nSkip;
            nSkip = 0;
        }
        m_summary.nBytesIn += nLen;
        return true;
    }

    // Cuts out and writes every complete record the chain holds. False for a failed write, and
    // for a corrupt length once the records before it are written.
    bool Flush() {
        // Find the complete records by reading their headers where they lie.
        std::vector<int> vecPayloadLens;
        const int nHave = m_chain.GetLength();
        int nOffset = 0;
        bool bCorrupt = false;
        while (!bCorrupt && nHave - nOffset >= kOldHeaderLen) {
            BYTE header[kOldHeaderLen];
            m_chain.Memcpy(nOffset, header, kOldHeaderLen);
            uint32_t nLen = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                            (uint32_t(header[2]) << 8) | uint32_t(header[3]);
            if (nLen > static_cast<uint32_t>(kMaxPayloadLen)) {
                std::fprintf(stderr,
                             "bufnet_reframer: record of %u bytes at %lld is longer than the "
                             "limit of %d bytes\n",
                             nLen, m_nConsumed + nOffset, kMaxPayloadLen);
                bCorrupt = true;
                break;
            }
            if (nHave - nOffset - kOldHeaderLen < static_cast<int>(nLen)) {
                break;
            }
            vecPayloadLens.push_back(static_cast<int>(nLen));
            nOffset += kOldHeaderLen + static_cast<int>(nLen);
        }
        if (vecPayloadLens.empty()) {
            return !bCorrupt;
        }

        // Cut each one off the front, swap its header, and gather its segments.
        std::vector<CBufnetChain> vecRecords;
        std::vector<iovec> vecIov;
        const long long nFirstRecord = m_summary.nRecords;
        long long nRecordsCut = 0;
        for (int nLen : vecPayloadLens) {
            CBufnetChain record = m_chain.Split(static_cast<unsigned int>(kOldHeaderLen + nLen));
            BYTE header[kNewHeaderLen];
            PutLE32(header, static_cast<uint32_t>(nLen));
            PutLE32(header + 4, static_cast<uint32_t>(nFirstRecord + nRecordsCut));
            if (record.IsNull() || !record.TruncateFront(kOldHeaderLen) ||
                !record.Prepend(header, kNewHeaderLen)) {
                std::fprintf(stderr, "bufnet_reframer: cannot re-frame a record\n");
                return false;
            }
            Gather(record, m_nConsumed + kOldHeaderLen, vecIov);
            m_nConsumed += kOldHeaderLen + nLen;
            ++nRecordsCut;
            vecRecords.push_back(std::move(record));  // keeps the segments alive until written
        }
        // The summary counts what reached the output: the bytes written, and the records that
        // were written whole.
        long long nWritten = 0;
        const bool bWritten = WriteAll(m_nOutFd, vecIov, nWritten);
        m_summary.nBytesOut += nWritten;
        for (int nLen : vecPayloadLens) {
            if (nWritten < kNewHeaderLen + nLen) {
                break;
            }
            nWritten -= kNewHeaderLen + nLen;
            m_summary.nRecords += 1;
        }
        if (!bWritten) {
            std::fprintf(stderr, "bufnet_reframer: write failed: %s\n", std::strerror(errno));
            return false;
        }
        m_ledger.Drop(m_nConsumed);
        return !bCorrupt;
    }

    int GetPending() const { return m_chain.GetLength(); }

private:
    // Adds the record's segments to vecIov. The first kNewHeaderLen bytes are the new header;
    // the payload that follows began at nPayloadOffset in the stream and is checked against the
    // ledger.
    void Gather(const CBufnetChain& record, long long nPayloadOffset, std::vector<iovec>& vecIov) {
        CBufnetChain::SegmentList vecSegments;
        record.GetSegments(vecSegments);
        int nHeaderLeft = kNewHeaderLen;
        for (const auto& segment : vecSegments) {
            if (segment.second == 0) {
                continue;
            }
            vecIov.push_back(
                iovec{const_cast<BYTE*>(segment.first), static_cast<size_t>(segment.second)});
            int nSkip = nHeaderLeft < segment.second ? nHeaderLeft : segment.second;
            nHeaderLeft -= nSkip;
            int nPayload = segment.second - nSkip;
            if (nPayload > 0) {
                m_summary.nPayloadCopied +=
                    m_ledger.CountCopied(nPayloadOffset, segment.first + nSkip, nPayload);
                nPayloadOffset += nPayload;
            }
        }
    }

    int m_nOutFd;
    SSummary& m_summary;

    // The stream not yet written out, and where its bytes were stored.
    CBufnetChain m_chain;
    long long m_nConsumed = 0;  // stream bytes cut off the chain's front so far
    CIntakeLedger m_ledger;
};

const char kUsage[] = "usage: bufnet_reframer [-o OUTPUT] [INPUT | -]\n";

// Says what was wrong with the command line, then how it goes; gives the usage error's status.
int UsageError(const char* pszFormat, ...) {
    std::fputs("bufnet_reframer: ", stderr);
    va_list args;
    va_start(args, pszFormat);
    std::vfprintf(stderr, pszFormat, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::fputs(kUsage, stderr);
    return 2;
}

// True when nFd and the file at pszPath are one regular file, which re-framing would overwrite as
// it reads. A device, a pipe or a terminal named twice is two streams, not one file.
bool IsSameFile(int nFd, const char* pszPath) {
    struct stat statFd;
    struct stat statPath;
    return fstat(nFd, &statFd) == 0 && stat(pszPath, &statPath) == 0 && S_ISREG(statFd.st_mode) &&
           statFd.st_dev == statPath.st_dev && statFd.st_ino == statPath.st_ino;
}

// True when both descriptors are one regular file (see IsSameFile).
bool IsSameRegularFile(int nFd1, int nFd2) {
    struct stat stat1;
    struct stat stat2;
    return fstat(nFd1, &stat1) == 0 && fstat(nFd2, &stat2) == 0 && S_ISREG(stat1.st_mode) &&
           stat1.st_dev == stat2.st_dev && stat1.st_ino == stat2.st_ino;
}

// Puts /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file opened
// later takes one of them (an input read as the standard output's descriptor, or the summary
// written into the output file); bClosed tells which were closed. False when /dev/null cannot be
// opened.
bool HoldClosedStandardStreams(bool (&bClosed)[3]) {
    for (int nFd = 0; nFd < 3; ++nFd) {
        bClosed[nFd] = fcntl(nFd, F_GETFD) < 0 && errno == EBADF;
        // The lowest free descriptor is nFd itself: the ones below it are open by now.
        if (bClosed[nFd] && open("/dev/null", nFd == 0 ? O_RDONLY : O_WRONLY) != nFd) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that stops early (a pipe into head) makes the next write fail with EPIPE instead
    // of ending the program, so that it ends as after any failed write: the message, the summary
    // of what went out, status 1.
    std::signal(SIGPIPE, SIG_IGN);
    const char* pszInput = nullptr;
    const char* pszOutput = nullptr;
    bool bOptions = true;  // false after "--"
    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i];
        if (bOptions && (std::strcmp(pszArg, "--help") == 0 || std::strcmp(pszArg, "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (bOptions && std::strcmp(pszArg, "--") == 0) {
            bOptions = false;
        } else if (bOptions && std::strcmp(pszArg, "-o") == 0) {
            if (i + 1 == argc) {
                return UsageError("-o needs an output file name");
            }
            if (pszOutput != nullptr) {
                return UsageError("more than one output: %s", argv[i + 1]);
            }
            pszOutput = argv[++i];
            if (pszOutput[0] == '\0') {
                return UsageError("-o needs an output file name, not an empty one");
            }
        } else if (bOptions && pszArg[0] == '-' && pszArg[1] != '\0') {
            return UsageError("unknown option: %s", pszArg);
        } else if (pszInput != nullptr) {
            return UsageError("more than one input: %s", pszArg);
        } else if (pszArg[0] == '\0') {
            return UsageError("an input file name is empty");
        } else {
            pszInput = pszArg;
        }
    }
    if (pszOutput != nullptr && std::strcmp(pszOutput, "-") == 0) {
        pszOutput = nullptr;  // the standard output
    }

    bool bClosed[3];
    if (!HoldClosedStandardStreams(bClosed)) {
        std::fprintf(stderr, "bufnet_reframer: /dev/null: %s\n", std::strerror(errno));
        return 1;
    }
    const bool bStandardInput = pszInput != nullptr && std::strcmp(pszInput, "-") == 0;
    if (bStandardInput && bClosed[0]) {
        std::fprintf(stderr, "bufnet_reframer: the standard input is closed; nothing written\n");
        return 2;
    }
    if (pszOutput == nullptr && bClosed[1]) {
        std::fprintf(stderr, "bufnet_reframer: the standard output is closed; nothing read\n");
        return 2;
    }

    int nInFd = -1;
    if (bStandardInput) {
        nInFd = 0;
    } else if (pszInput != nullptr && (nInFd = open(pszInput, O_RDONLY)) < 0) {
        std::fprintf(stderr, "bufnet_reframer: %s: %s\n", pszInput, std::strerror(errno));
        return 1;
    }
    // Opening the output truncates it, so an output that is the input is refused first.
    if (nInFd >= 0 &&
        (pszOutput != nullptr ? IsSameFile(nInFd, pszOutput) : IsSameRegularFile(nInFd, 1))) {
        std::fprintf(stderr, "bufnet_reframer: the output is the input file; nothing written\n");
        return 2;
    }
    CSource source = nInFd >= 0 ? CSource(nInFd) : CSource(MakeSample());
    int nOutFd = 1;
    if (pszOutput != nullptr &&
        (nOutFd = open(pszOutput, O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0) {
        std::fprintf(stderr, "bufnet_reframer: %s: %s\n", pszOutput, std::strerror(errno));
        return 1;
    }

    SSummary summary;
    bool bOk = true;
    int nPending = 0;
    {
        CReframer reframer(nOutFd, summary);
        std::vector<BYTE> vecChunk(16384);
        size_t nChunk = 0;
        for (;;) {
            int nWant = kChunkLens[nChunk++ % (sizeof(kChunkLens) / sizeof(kChunkLens[0]))];
            int nRead = source.Read(vecChunk.data(), nWant);
            if (nRead < 0) {
                std::fprintf(stderr, "bufnet_reframer: read failed: %s\n", std::strerror(errno));
                bOk = false;
                break;
            }
            if (nRead == 0) {
                break;
            }
            if (!reframer.Intake(vecChunk.data(), nRead) || !reframer.Flush()) {
                bOk = false;
                break;
            }
        }
        nPending = reframer.GetPending();
    }
    if (bOk && nPending > 0) {
        std::fprintf(stderr, "bufnet_reframer: the stream ends inside a record\n");
        bOk = false;
    }
    if (nOutFd != 1 && close(nOutFd) != 0) {
        bOk = false;
    }
    if (nInFd > 0) {
        close(nInFd);
    }

    std::fprintf(stderr,
                 "records: %lld\nbytes in: %lld\nbytes out: %lld\nbytes left over: %d\n"
                 "payload bytes copied after intake: %lld\n",
                 summary.nRecords, summary.nBytesIn, summary.nBytesOut, nPending,
                 summary.nPayloadCopied);
    return bOk ? 0 : 1;
}
