#pragma once

// The small busy mark beside a button whose runs may take a while: it shows once a run the button
// started has lasted past a short delay, and goes when the last such run has ended. The button
// stays clickable; each click is one more run.

#include <QObject>
#include <QTimer>

namespace corvane {

class TierBusyMark final : public QObject {
  Q_OBJECT

public:
  /// How long a run lasts before the mark shows.
  static constexpr int defaultDelayMS = 300;

  explicit TierBusyMark(QObject *parent = nullptr);

  bool shown() const { return shown_; }
  int running() const { return running_; }
  void setDelay(int milliseconds) { delay_.setInterval(milliseconds); }

  /// A run starts.
  void begin();
  /// A run ends.
  void end();

Q_SIGNALS:
  void shownChanged();

private:
  void setShown(bool shown);

  int running_ = 0;
  bool shown_ = false;
  QTimer delay_;
};

} // namespace corvane
