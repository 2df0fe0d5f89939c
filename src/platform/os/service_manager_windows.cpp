/*
 * Hands over no descriptors and reports every Tell as done, without reading the environment.
 */
#include "platform/os/service_manager.h"

namespace platform {

HandedDescriptors TakeHandedDescriptors() { return {}; }

ServiceNotifier ServiceNotifier::FromEnvironment() { return ServiceNotifier(""); }

bool ServiceNotifier::Tell(std::string_view) const { return true; }

}  // namespace platform
