#include "oidc_client/interrupt.hpp"

#include <utility>

namespace oidc_client::interrupt {

namespace {
thread_local Scope* current = nullptr;
thread_local Notice* current_notice = nullptr;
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
  if (!scope->check_.stop_requested()) return false;
  if (scope->holds_ > 0 && !scope->held_) {
    scope->held_ = true;
    if (current_notice != nullptr && current_notice->tell_) current_notice->tell_();
    return false;
  }
  scope->fired_ = true;
  return true;
}

Hold::Hold() noexcept {
  if (current != nullptr) ++current->holds_;
}

Hold::~Hold() {
  Scope* scope = current;
  if (scope == nullptr) return;
  if (--scope->holds_ == 0 && scope->held_) scope->fired_ = true;
}

Notice::Notice(std::function<void()> tell) noexcept : tell_(std::move(tell)), outer_(current_notice) {
  current_notice = this;
}

Notice::~Notice() { current_notice = outer_; }

}  // namespace oidc_client::interrupt
