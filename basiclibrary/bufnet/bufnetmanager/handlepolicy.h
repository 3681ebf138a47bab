// CHandlePolicy: how the manager turns handles into chains and chains into handles.
//
// The manager asks the policy three things: the chain a handle stands for (Find without a
// report, Lookup with one), a new handle for a chain being made (CNewHandle: reserved before the
// chain is made, entered once it is filled, given back on every other way out), and the
// retirement of a handle whose chain's count has reached 0 (Retire, before the chain goes).
//
// There are two policies, and every build compiles both: CDirectHandles (directhandles.h, the
// default: a handle is the chain's address) and CCheckedHandles (checkedhandles.h, the checked
// build: the handles of a table of live chains, each bad one reported). This header only picks
// the one in use, from kBasicCheckedBuild (common/platform.h), and checks below that both answer
// the manager in the same shape, so that a change to one policy that the other does not follow
// fails every build, not only the build that uses the other.
//
// The checked build's exit report gives, for each chain left live, the return address of the
// export that made it. Each export that makes a chain therefore starts with a CMakerCall on its
// own return address, which the checked policy keeps for the calling thread until the maker's
// CNewHandle takes it; in the default build CMakerCall is empty and compiles to nothing. So the
// makers have the exports' parameters alone in both builds.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLEPOLICY_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLEPOLICY_H

#include <type_traits>
#include <utility>

#include "bufnet/bufnetmanager/chainmakers.h"
#include "bufnet/bufnetmanager/checkedhandles.h"
#include "bufnet/bufnetmanager/directhandles.h"
#include "common/platform.h"
#include "common/types.h"

// What the manager uses of a policy, member by member: true when TPolicy has all of it, with
// these exact signatures.
template <typename TPolicy>
class CHandlePolicyShape {
    typedef typename TPolicy::CNewHandle CNewHandle;
    typedef typename TPolicy::CMakerCall CMakerCall;
    typedef CChainMakers::EMaker EMaker;

public:
    static constexpr bool bStatics =
        std::is_same<decltype(&TPolicy::Start), void (*)()>::value &&
        std::is_same<decltype(&TPolicy::Find), CMemBlock* (*)(Handle)>::value &&
        std::is_same<decltype(&TPolicy::Lookup),
                     CMemBlock* (*)(Handle, const char*, const char*)>::value &&
        std::is_same<decltype(&TPolicy::Retire), void (*)(Handle)>::value &&
        std::is_same<typename TPolicy::EMaker, EMaker>::value;
    static constexpr bool bNewHandle =
        std::is_constructible<CNewHandle, EMaker>::value &&
        !std::is_convertible<EMaker, CNewHandle>::value &&
        !std::is_copy_constructible<CNewHandle>::value &&
        !std::is_copy_assignable<CNewHandle>::value &&
        std::is_same<decltype(std::declval<const CNewHandle&>().Failed()), bool>::value &&
        std::is_same<decltype(std::declval<CNewHandle&>().Enter(std::declval<CMemBlock*>())),
                     Handle>::value;
    static constexpr bool bMakerCall = std::is_constructible<CMakerCall, const void*>::value &&
                                       !std::is_convertible<const void*, CMakerCall>::value &&
                                       !std::is_copy_constructible<CMakerCall>::value &&
                                       !std::is_copy_assignable<CMakerCall>::value;
};

static_assert(CHandlePolicyShape<CDirectHandles>::bStatics &&
                  CHandlePolicyShape<CCheckedHandles>::bStatics,
              "both handle policies have Start, Find, Lookup, Retire and EMaker as the manager "
              "calls them");
static_assert(CHandlePolicyShape<CDirectHandles>::bNewHandle &&
                  CHandlePolicyShape<CCheckedHandles>::bNewHandle,
              "both handle policies' CNewHandle are made from an EMaker, not copied, and have "
              "Failed and Enter");
static_assert(CHandlePolicyShape<CDirectHandles>::bMakerCall &&
                  CHandlePolicyShape<CCheckedHandles>::bMakerCall,
              "both handle policies' CMakerCall are made from a return address and not copied");

typedef std::conditional<kBasicCheckedBuild, CCheckedHandles, CDirectHandles>::type CHandlePolicy;

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_HANDLEPOLICY_H
