#include "quillet/update/pending_update.hpp"
