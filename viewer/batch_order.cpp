#include "batch_order.h"

#include <algorithm>

namespace ovra_view {

BatchOrder::BatchOrder(std::size_t files, std::size_t renderers, std::size_t asked_at_once, std::size_t ahead)
    : asked_(renderers), ready_(files, false), asked_at_once_(std::max<std::size_t>(asked_at_once, 1)),
      ahead_(std::max<std::size_t>(ahead, 1)) {}

std::optional<std::size_t> BatchOrder::next_ask(std::size_t renderer) const {
  if (asked_[renderer].size() >= asked_at_once_ || next_asked_ >= ready_.size() || next_asked_ >= shown_ + ahead_)
    return std::nullopt;
  return next_asked_;
}

void BatchOrder::asked(std::size_t renderer) { asked_[renderer].push_back(next_asked_++); }

bool BatchOrder::answered(std::size_t renderer, std::size_t file) {
  std::deque<std::size_t>& held = asked_[renderer];
  if (held.empty() || held.front() != file)
    return false;
  held.pop_front();
  ready_[file] = true;
  return true;
}

void BatchOrder::settled(std::size_t file) {
  if (file < ready_.size())
    ready_[file] = true;
}

std::vector<std::size_t> BatchOrder::lost(std::size_t renderer) {
  std::vector<std::size_t> files(asked_[renderer].begin(), asked_[renderer].end());
  asked_[renderer].clear();
  return files;
}

std::vector<std::size_t> BatchOrder::take_unasked() {
  std::vector<std::size_t> files;
  for (; next_asked_ < ready_.size(); ++next_asked_)
    files.push_back(next_asked_);
  return files;
}

std::optional<std::size_t> BatchOrder::next_to_show() {
  if (shown_ >= ready_.size() || !ready_[shown_])
    return std::nullopt;
  return shown_++;
}

bool BatchOrder::waiting() const {
  return std::any_of(asked_.begin(), asked_.end(), [](const std::deque<std::size_t>& held) { return !held.empty(); });
}

namespace {

// Asks every live renderer for what there is room for; whether any renderer is alive.
bool ask_all(BatchOrder& order, BatchRenderers& renderers) {
  bool any_alive = false;
  for (std::size_t k = 0; k < order.renderers(); ++k) {
    if (!renderers.alive(k))
      continue;
    any_alive = true;
    while (const std::optional<std::size_t> file = order.next_ask(k)) {
      if (!renderers.ask(k, *file))
        break;
      order.asked(k);
    }
  }
  return any_alive;
}

} // namespace

bool run_batch(BatchOrder& order, BatchRenderers& renderers) {
  for (;;) {
    // Shown first, asked after: showing makes room, and what is asked with that room is what
    // the wait below has to wait for. Asking first could leave nothing to wait for.
    while (const std::optional<std::size_t> file = order.next_to_show())
      renderers.show(*file);
    if (order.all_shown())
      return true;
    if (!ask_all(order, renderers)) {
      for (const std::size_t file : order.take_unasked()) {
        renderers.fail(file);
        order.settled(file);
      }
      if (!order.waiting())
        continue; // every file is settled: shown on the next turn
    }
    if (!renderers.wait(order))
      return false;
  }
}

} // namespace ovra_view
