// What the sampled benchmark programs (the contention and growth tables) share: their options and
// the spread of a cell's samples. Header only, standard C++ alone, so that the Windows build uses
// it too. Nothing here is shared between threads; nothing is thrown.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The options: --smoke, --repetitions=N, --csv=PATH, and where a program takes them --millis=N
// (the length of a sample) and --dat=PATH (the table as gnuplot's data blocks). N is a whole
// number from 1 to 999999.
struct SSampledOptions {
    bool bSmoke = false;
    int nRepetitions = 0;
    int nMillis = 0;
    std::string strCsv;
    std::string strDat;
};

// Reads argv into options (whose numbers hold the defaults); bMillis and bDat say whether the
// program takes those. False, after a message and the usage on stderr, for anything else.
inline bool ParseSampledOptions(int argc, char** argv, bool bMillis, bool bDat,
                                SSampledOptions& options) {
    auto fnCount = [](const std::string& strText, int& n) {
        if (strText.empty() || strText.size() > 6 ||
            strText.find_first_not_of("0123456789") != std::string::npos || strText[0] == '0') {
            return false;
        }
        n = std::atoi(strText.c_str());
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        bool bOk = true;
        if (strArg == "--smoke") {
            options.bSmoke = true;
        } else if (strArg.rfind("--repetitions=", 0) == 0) {
            bOk = fnCount(strArg.substr(14), options.nRepetitions);
        } else if (bMillis && strArg.rfind("--millis=", 0) == 0) {
            bOk = fnCount(strArg.substr(9), options.nMillis);
        } else if (strArg.rfind("--csv=", 0) == 0 && strArg.size() > 6) {
            options.strCsv = strArg.substr(6);
        } else if (bDat && strArg.rfind("--dat=", 0) == 0 && strArg.size() > 6) {
            options.strDat = strArg.substr(6);
        } else {
            bOk = false;
        }
        if (!bOk) {
            std::fprintf(stderr, "not an option: %s\nusage: %s [--smoke] [--repetitions=N]%s%s\n",
                         strArg.c_str(), argv[0], bMillis ? " [--millis=N]" : "",
                         bDat ? " [--csv=PATH] [--dat=PATH]" : " [--csv=PATH]");
            return false;
        }
    }
    return true;
}

// The median, the minimum and the maximum of a cell's samples (all 0 for none).
struct SSampleSpread {
    double nMedian = 0;
    double nMin = 0;
    double nMax = 0;
};

inline SSampleSpread SpreadOfSamples(std::vector<double> vec) {
    SSampleSpread spread;
    if (vec.empty()) {
        return spread;
    }
    std::sort(vec.begin(), vec.end());
    const std::size_t n = vec.size();
    spread.nMedian = n % 2 == 1 ? vec[n / 2] : (vec[n / 2 - 1] + vec[n / 2]) / 2;
    spread.nMin = vec.front();
    spread.nMax = vec.back();
    return spread;
}
