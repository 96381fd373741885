// Small helpers for the data layer tests: a fresh SQLite catalogue file.
#pragma once

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace lxtest {

/// A new empty folder below the test temporary folder.
inline QString NewFolder(const QString& stem) {
  static std::atomic<int> n{0};
  const QString dir = QString::fromStdString(TempDir()) + QStringLiteral("/%1-%2").arg(stem).arg(n++);
  QDir().mkpath(dir);
  return dir;
}

/// Runs statements on a database file through a private connection.
inline void SqlExec(const QString& file, const QString& sql, const std::vector<QVariant>& values = {}) {
  const QString name = QStringLiteral("test-%1").arg(reinterpret_cast<quintptr>(&sql));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    db.open();
    QSqlQuery q(db);
    q.prepare(sql);
    for (size_t i = 0; i < values.size(); ++i) q.bindValue(int(i), values[i]);
    if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

/// Every row of a table as strings, in rowid order.
inline std::vector<std::vector<QString>> SqlRows(const QString& file, const QString& sql) {
  std::vector<std::vector<QString>> rows;
  const QString name = QStringLiteral("test-rows-%1").arg(reinterpret_cast<quintptr>(&rows));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    db.open();
    QSqlQuery q(db);
    q.exec(sql);
    while (q.next()) {
      std::vector<QString> r;
      for (int i = 0; i < q.record().count(); ++i) r.push_back(q.value(i).toString());
      rows.push_back(r);
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  return rows;
}

/// Creates folder/titles.db with a table titles (Title, ImagePath) holding rows.
inline QString MakeTitles(const QString& folder, const std::vector<std::pair<QString, QString>>& rows,
                          const QString& imageType = QStringLiteral("TEXT")) {
  const QString file = folder + QStringLiteral("/titles.db");
  SqlExec(file, QStringLiteral("CREATE TABLE titles (Title TEXT, ImagePath %1)").arg(imageType));
  for (const auto& [title, path] : rows)
    SqlExec(file, QStringLiteral("INSERT INTO titles (Title, ImagePath) VALUES (?, ?)"), {title, path});
  return file;
}

}  // namespace lxtest
