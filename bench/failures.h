// The failed checks of either benchmark program: each is printed on stderr when it is recorded,
// and one flag remembers that any was, for the program's exit status.
//
// Called from the main thread only (checks run before and after the timed or counted parts,
// never inside them); nothing here allocates beyond the message's text, and nothing is thrown.
#pragma once

#include <string>

// Records a failed check, printed as "CHECK FAILED: <what>".
void Fail(const std::string& strWhat);

// Records a failed check of one row, printed as "CHECK FAILED in <row>: <what>".
void FailIn(const char* pszRow, const char* pszWhat);

// Whether any failed check was recorded.
bool Failed();
