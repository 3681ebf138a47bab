// Allocation control for tests: this binary replaces the global operator new and delete, so that
// every allocation the library makes (chains, nodes, buffers, list places, log text) can be
// counted, and the k-th one from now can be made to fail with std::bad_alloc.
//
// Counting covers every thread; tests that use it run the library on one thread.
#ifndef TESTS_SUPPORT_ALLOCFAIL_H
#define TESTS_SUPPORT_ALLOCFAIL_H

namespace allocfail {

// Makes the nNth allocation from now fail (1 is the next one); later ones succeed again.
// 0 turns failing off and keeps Fired() as it was.
void FailAt(long nNth);

// True once the allocation chosen by the last FailAt(n > 0) has been refused.
bool Fired();

// Allocations made since the process started, and those not yet freed.
long Allocations();
long Live();

// Counts the allocations made and left live by one piece of work.
class CScope {
public:
    CScope() : m_nStartAllocations(Allocations()), m_nStartLive(Live()) {}
    long Allocated() const { return Allocations() - m_nStartAllocations; }
    long Leaked() const { return Live() - m_nStartLive; }

private:
    long m_nStartAllocations;
    long m_nStartLive;
};

}  // namespace allocfail

#endif  // TESTS_SUPPORT_ALLOCFAIL_H
