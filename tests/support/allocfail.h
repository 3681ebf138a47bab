// Allocation control for tests: this binary replaces the global operator new and delete, so that
// every allocation the library makes (chains, nodes, buffers, list places, log text) can be
// counted, and the k-th one from now can be made to fail with std::bad_alloc.
//
// Counting covers every thread. Failing the k-th allocation is meant for tests that run the
// library on one thread; counting and block tracking may be used from many threads at once.
#ifndef TESTS_SUPPORT_ALLOCFAIL_H
#define TESTS_SUPPORT_ALLOCFAIL_H

namespace allocfail {

// Makes the nNth allocation from now fail (1 is the next one); later ones succeed again.
// 0 turns failing off and keeps Fired() as it was.
void FailAt(long nNth);

// True once the allocation chosen by the last FailAt(n > 0) has been refused.
bool Fired();

// The size that the refused allocation asked for, once Fired().
unsigned long FiredSize();

// Allocations made since the process started, and those not yet freed.
long Allocations();
long Live();

// Block tracking: while on, every allocation's address and size are recorded until it is freed,
// so that a test can check that a pointer lies inside a block that is still allocated. Blocks
// allocated while tracking was off are not known. Turning it off forgets every block.
void TrackBlocks(bool bOn);

// True when [p, p + nLen) lies inside one block allocated while tracking was on and not yet freed.
bool InsideLiveBlock(const void* p, long nLen);

// Address reuse: while a size is set, blocks of exactly nSize bytes allocated from then on are not
// given back to malloc when they are freed; the next allocation of nSize bytes gets the one freed
// last. So a test can make an object at the address of one just destroyed, also under the address
// sanitizer, which holds freed memory back. A kept block counts as freed. 0 turns reuse off and
// frees the kept blocks.
void RecycleSize(unsigned long nSize);

// Release watch: pfnOnRelease(pContext) is called once, on the thread that frees it, when the block
// at p is freed, after its object was destroyed and before its memory is given back; so a test can
// see what other threads find at the moment an object goes. Setting another watch replaces it;
// a null pfnOnRelease turns the watch off.
void WatchRelease(const void* p, void (*pfnOnRelease)(void* pContext), void* pContext);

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
