// CChainMakers: the exports that make chains, as the handle policies and the checked build's exit
// report know them. Both handle policies take their EMaker and MAKER_* from here, so that the
// manager names a maker the same way in every build. Values only: no state, no code.
#ifndef BASICLIBRARY_BUFNET_BUFNETMANAGER_CHAINMAKERS_H
#define BASICLIBRARY_BUFNET_BUFNETMANAGER_CHAINMAKERS_H

class CChainMakers {
public:
    enum EMaker { MAKER_NEW, MAKER_NEW_NO_DATA, MAKER_NEW_COPY_FROM };
};

#endif  // BASICLIBRARY_BUFNET_BUFNETMANAGER_CHAINMAKERS_H
