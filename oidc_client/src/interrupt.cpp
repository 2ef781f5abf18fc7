#include "oidc_client/interrupt.hpp"

namespace oidc_client::interrupt {

namespace {
thread_local Scope* current = nullptr;
}  // namespace

Scope::Scope(Check& check) noexcept
    : check_(check), outer_(current), next_poll_(std::chrono::steady_clock::now() + kPollInterval) {
  current = this;
}

Scope::~Scope() { current = outer_; }

bool watched() noexcept { return current != nullptr; }

bool fired() noexcept { return current != nullptr && current->fired_; }

bool requested() {
  Scope* scope = current;
  if (scope == nullptr) return false;
  if (scope->fired_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < scope->next_poll_) return false;
  scope->next_poll_ = now + kPollInterval;
  scope->fired_ = scope->check_.stop_requested();
  return scope->fired_;
}

}  // namespace oidc_client::interrupt
