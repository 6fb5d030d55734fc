// The configurations a watch read, kept in a git repository: one file per unit, named by its
// MAC, and one commit per unit that changed, naming it and what changed.
#pragma once

#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "base/Failure.h"

namespace tarnel::cli {

struct UnitChange {
    QString name;
    QString mac;
    // The configuration as read, as a document (the tree's document writer).
    QByteArray configuration;
    QStringList changed;  // "key: old → new" lines; empty for the first record of a unit
};

// Writes each unit's file (named by MAC) into REPO (made with `git init` when missing) and commits
// each unit that changed in a commit of its own naming the unit and the values that changed.
Expected<void> RecordChanges(const QString& repo, const std::vector<UnitChange>& changes);

}  // namespace tarnel::cli
