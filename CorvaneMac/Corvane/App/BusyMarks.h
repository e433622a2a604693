#pragma once

// Busy marks for actions a screen starts and does not wait for: an action's mark shows once it
// has run past a short delay and goes when the last run of that action ends, so a quick action
// never flickers a mark. Marks are named by the screen ("checkAgain", "remove.groq", …).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

namespace corvane {

class BusyMarks final : public QObject {
  Q_OBJECT

public:
  /// How long an action runs before its mark shows.
  static constexpr std::chrono::milliseconds defaultDelay{300};

  explicit BusyMarks(QObject *parent = nullptr, std::chrono::milliseconds delay = defaultDelay);
  ~BusyMarks() override;

  /// Changes the delay, also for runs under way (tests shorten it).
  void setDelay(std::chrono::milliseconds delay);

  /// A run of the action `name` starts.
  void begin(const QString &name);
  /// A run of the action `name` ended.
  void end(const QString &name);
  bool isShown(const QString &name) const;
  /// The names whose marks show, in name order.
  QStringList shown() const;
  /// Runs started and not yet ended, over every name.
  int running() const;

Q_SIGNALS:
  /// A mark came or went.
  void changed();

private:
  struct Mark {
    int running = 0;
    bool shown = false;
    std::unique_ptr<QTimer> delay;
  };

  std::chrono::milliseconds delay_;
  std::map<QString, Mark> marks_;
};

} // namespace corvane
