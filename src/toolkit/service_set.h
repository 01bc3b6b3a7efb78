// The services of an application, in registration order: their init with roll-back, and their
// ready and exit calls.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "os/result.h"
#include "toolkit/service.h"

namespace qv::toolkit {

class ServiceSet {
 public:
  explicit ServiceSet(std::vector<std::unique_ptr<Service>> services)
      : services_(std::move(services)) {}

  /// Initialises the services in order. Stops at the first that fails, or at the first after
  /// which `fault` returns an error (a command added twice): the services set up so far then
  /// hear on_exit (they may hold what must not outlive the process, a socket), and the error
  /// is returned.
  os::Status init(ServiceContext& context, const std::function<std::optional<os::Error>()>& fault,
                  const AppHandle& app);
  /// on_ready of every service, in order.
  void ready(const AppHandle& app);
  /// on_exit of every service that was set up, in order; only the first call does anything.
  void exit(const AppHandle& app);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  std::size_t initialised_ = 0;
  bool exited_ = false;
};

}  // namespace qv::toolkit
