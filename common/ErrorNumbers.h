// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>

// Error numbers the engine decides on and words for users that Windows' C library lacks.
// Its backends report those conditions with these numbers (ErrnoFromWindowsError), and
// OsErrorText words them as Linux does; they lie above every number the library uses.
#ifndef ENOMEDIUM
#define ENOMEDIUM 200
#endif
#ifndef EDQUOT
#define EDQUOT 201
#endif
