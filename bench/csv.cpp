// Writes the main table as CSV (see csv.h).
#include "csv.h"

#include <cstdio>

#include "cases.h"

bool WriteCsv(const std::vector<SRowResult>& vecRows, const std::string& strPath, bool bSmoke) {
    FILE* pCsv = std::fopen(strPath.c_str(), "w");
    if (pCsv == nullptr) {
        return false;
    }
    std::fprintf(pCsv, "workload,unit");
    // Three names per implementation, in kImplNames order; the entries of arrSpread must follow
    // the same order for the values to fall under their names.
    for (const char* pszImpl : kImplNames) {
        std::fprintf(pCsv, ",%s_median,%s_min,%s_max", pszImpl, pszImpl, pszImpl);
    }
    std::fprintf(pCsv, ",bufnet/cord,bufnet/string,bufnet/limit,target,met\n");
    for (const SRowResult& row : vecRows) {
        const SWorkload& workload = *row.pWorkload;
        std::fprintf(pCsv, "%s,%s", workload.strName.c_str(), workload.strUnit.c_str());
        for (const SSpread& spread : row.arrSpread) {
            if (spread.bHave) {
                std::fprintf(pCsv, ",%.6g,%.6g,%.6g", spread.nMedian / row.nScale,
                             spread.nMin / row.nScale, spread.nMax / row.nScale);
            } else {
                // Three commas make three empty fields, which keeps the later columns in place.
                std::fprintf(pCsv, ",,,");
            }
        }
        // Starts at IMPL_CORD because Bufnet is the numerator of each ratio and has no column of
        // its own.
        for (int i = IMPL_CORD; i < IMPL_COUNT; ++i) {
            if (row.arrHaveRatio[i]) {
                std::fprintf(pCsv, ",%.4f", row.arrRatio[i]);
            } else {
                std::fprintf(pCsv, ",");
            }
        }
        std::fprintf(pCsv, ",%s,%s\n", workload.strTarget.c_str(),
                     bSmoke     ? ""
                     : row.bMet ? "yes"
                                : "no");
    }
    // The error flag must be read before fclose ends the stream. fclose can fail too, when it
    // flushes the last buffered bytes, so both results count.
    bool bWritten = !std::ferror(pCsv);
    return std::fclose(pCsv) == 0 && bWritten;
}
