// The few standard-library names that the interface headers mention, declared just enough for
// the headers to compile under Microsoft's target without Microsoft's headers. Only the names of
// the exported and imported functions are taken from that compilation, and none of them involves
// these types, so the stand-ins cannot change a name.
#ifndef BUFNET_MSVC_NAMES_STUBS_H
#define BUFNET_MSVC_NAMES_STUBS_H

namespace std {
typedef decltype(sizeof(0)) size_t;
typedef decltype(static_cast<char*>(nullptr) - static_cast<char*>(nullptr)) ptrdiff_t;
struct bidirectional_iterator_tag {};
}  // namespace std

using std::size_t;

#endif  // BUFNET_MSVC_NAMES_STUBS_H
