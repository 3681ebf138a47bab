// Reading back the checked build's exit report, and knowing exactly where each chain was made.
//
// The report names, for each chain left live, the module and offset of the return address that
// the export which made it received. A test learns that address exactly by calling the export
// through a function pointer from a call site of its own: the call site first calls a probe of
// the same type, which keeps its own return address (ProbedReturn), then the export, from the
// same instruction. Linux only (dladdr).
#ifndef TESTS_SUPPORT_LIVEREPORT_H
#define TESTS_SUPPORT_LIVEREPORT_H

#include <string>
#include <vector>

#include "bufnet/exports/bufnet.h"

// A place in the code: the file of its module and its offset from the module's load address.
struct SCodePlace {
    std::string strModule;
    unsigned long long nOffset = 0;
};

SCodePlace PlaceOf(const void* pCode);

// True when both name the same file and the same offset in it.
bool SamePlace(const SCodePlace& one, const SCodePlace& other);

// One report of a live chain, read back from a line of the host's output.
struct SLiveReport {
    Handle hBlock = 0;
    int nLen = -1;
    std::string strMaker;
    SCodePlace placeCaller;
};

// The lines of strText that contain strPart.
std::vector<std::string> LinesWith(const std::string& strText, const std::string& strPart);

// Parses "... chain 0x<handle> still live at exit: <n> bytes, made by <export> called from
// <module>+0x<offset>" ("1 byte" for one) from an abnormal-output line; false when the line has
// another form.
bool ParseLiveReport(const std::string& strLine, SLiveReport& report);

// Probes with the types of the three makers: each keeps its return address and makes nothing.
Handle ProbeNew(const void* pDataBuf, int nDataLen, int nMemLen);
Handle ProbeNewNoData(void*& pBuf, int& nLen);
Handle ProbeNewCopyFrom(Handle hSrcBlock);

// The return address of the last probe called on this thread, as a place.
SCodePlace ProbedReturn();

#endif  // TESTS_SUPPORT_LIVEREPORT_H
