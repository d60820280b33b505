#include "tavirel-setup/src/plan.hpp"
// Filled in with the download plan.
