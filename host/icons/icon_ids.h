// The icon resources of quorvel-host.exe, named once for the resource script (quorvel-host.rc)
// and the code. Include guards rather than #pragma once: the resource compiler reads this too.
#ifndef QUORVEL_HOST_ICONS_ICON_IDS_H
#define QUORVEL_HOST_ICONS_ICON_IDS_H

// The first icon group is the program's icon in Explorer: the running icon.
#define QUORVEL_ICON_RUNNING 1
#define QUORVEL_ICON_PAUSED 2

#endif
