// Errors as values for the toolkit and everything above it: the OS layer's own, by the names
// the toolkit has always used.
#pragma once

#include "os/result.h"

namespace qv::toolkit {

using Error = os::Error;
template <typename T>
using Result = os::Result<T>;
using Ok = os::Ok;
using Status = os::Status;
using os::ok_status;

}  // namespace qv::toolkit
