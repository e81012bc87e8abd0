// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's scratch folder: $TMPDIR/varnel-preview-PID-XXXXXX (/tmp
// without TMPDIR), holding the device root of the chain. It is removed on
// every way out that runs code; what a killed preview leaves behind, the next
// one removes, once that PID no longer runs.
#pragma once

#include <string>

// The folder scratch folders go into: $TMPDIR when it is an absolute path,
// else /tmp.
std::string scratch_dir_parent();

// Removes the stale scratch folders in parent, then makes a new one (mode
// 0700) and remembers it. Returns its path, "" with a reason in *error.
std::string scratch_dir_make(std::string *error);

// Removes the folder scratch_dir_make made, and everything in it, without
// following a symbolic link anywhere in it. Does nothing when there is none;
// safe to call again.
void scratch_dir_remove();

// Removes from parent every folder named varnel-preview-PID-XXXXXX that
// belongs to this user, is a folder itself (not a link to one), and whose PID
// no longer runs. Anything else there stays. Returns how many went.
int scratch_dir_clean_stale(const std::string &parent);
