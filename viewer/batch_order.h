// The order of a batch drawn by several renderers: which file to ask of which renderer, and when
// an answer can be shown. Answers are shown in the files' order; each renderer holds at most a
// few files (it reads the next while it draws one), and no file is asked far past the first not
// yet shown, which bounds the answers kept waiting for an earlier one.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace ovra_view {

class BatchOrder {
public:
  BatchOrder(std::size_t files, std::size_t renderers, std::size_t asked_at_once, std::size_t ahead);

  std::size_t renderers() const { return asked_.size(); }

  // The next file to ask of a renderer now, if there is room; `asked` records that it was sent.
  std::optional<std::size_t> next_ask(std::size_t renderer) const;
  void asked(std::size_t renderer);

  // An answer from a renderer: false, and nothing recorded, when it is not the file that
  // renderer was asked first.
  bool answered(std::size_t renderer, std::size_t file);
  // A file settled without a renderer (it failed): as good as answered.
  void settled(std::size_t file);

  // A renderer that has ended: the files it held, which are now the caller's to settle.
  std::vector<std::size_t> lost(std::size_t renderer);
  // Every file not asked yet, taken from the order: for when no renderer is left.
  std::vector<std::size_t> take_unasked();

  // The next file whose answer can be shown, in the files' order, if its answer is in.
  std::optional<std::size_t> next_to_show();
  bool all_shown() const { return shown_ == ready_.size(); }
  // Whether any file is asked and not answered: only then is there an answer to wait for.
  bool waiting() const;

private:
  std::vector<std::deque<std::size_t>> asked_; // each renderer's files not answered, in order
  std::vector<bool> ready_;                    // the files whose answer is in
  std::size_t asked_at_once_, ahead_;
  std::size_t next_asked_ = 0, shown_ = 0;
};

// The renderers as the batch's loop drives them.
class BatchRenderers {
public:
  virtual ~BatchRenderers() = default;
  virtual bool alive(std::size_t renderer) const = 0;
  // Sends the file; false when the renderer has ended (its end is seen while waiting).
  virtual bool ask(std::size_t renderer, std::size_t file) = 0;
  // Every file not asked when no renderer is alive: it fails without one.
  virtual void fail(std::size_t file) = 0;
  virtual void show(std::size_t file) = 0;
  // Waits for answers and records them in the order (answered, lost, settled). False when the
  // batch is to stop.
  virtual bool wait(BatchOrder& order) = 0;
};

// The batch's loop: shows what is in, asks each renderer for what there is room for, then waits
// for answers, until every file is shown or the wait says stop. Returns whether all were shown.
bool run_batch(BatchOrder& order, BatchRenderers& renderers);

} // namespace ovra_view
