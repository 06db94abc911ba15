// The framework defaults of every slot, for resolution. Package-private.
#ifndef TESSALY_APP_DEFAULTS_H_
#define TESSALY_APP_DEFAULTS_H_

#include <string>

#include "tessaly/app/contract.h"

namespace tessaly::app {

// Every per-entity slot filled with the framework default.
const EntityOverrides& defaultEntitySlots();

// Every application-wide slot filled with the framework default; the
// default Identity gives `title` as the application's name.
ApplicationOverrides defaultApplicationSlots(std::string title);

}  // namespace tessaly::app

#endif  // TESSALY_APP_DEFAULTS_H_
