#pragma once

// Finding a Qt Quick item of a benchmark's screen by its objectName.

#include <QQuickItem>
#include <QString>

namespace corvane::bench {

/// The first item named `name` in `root`'s tree, `root` included, or null.
inline QQuickItem *findNamed(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findNamed(child, name)) return found;
  }
  return nullptr;
}

} // namespace corvane::bench
