#include "applications.h"

// Services join this table, in this order, as they are built: storage, power, back display,
// front display, GUI, update executor. Until then the table holds the ones that exist.
const VandrelInternalApplication VANDREL_SERVICES[] = {
    {nullptr, nullptr, nullptr, 0, VandrelInternalApplicationFlagDefault},
};
const size_t VANDREL_SERVICES_COUNT = 0;

// The font registry's start-up hook joins once the font registry exists.
const VandrelInternalOnStartHook VANDREL_ON_SYSTEM_START[] = {
    {nullptr, 0},
};
const size_t VANDREL_ON_SYSTEM_START_COUNT = 0;
