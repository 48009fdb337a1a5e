// Programs started beside the app on Linux: fork and exec from the loop thread, with the parent-death signal set,
// so that a child never outlives the app (the signal follows the thread that forked, and the loop thread lives as
// long as the process). The child keeps no descriptor of ours: everything from 3 up is closed before exec.
#pragma once

#include <memory>

#include "platform/gtk/event_loop.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

Result<std::unique_ptr<ChildProcess>> start_child(GtkLoop& loop, const ChildSpec& spec);

}  // namespace kivro::platform::gtk
