// A small table layer over SQLite (Qt SQL): one table of a database file,
// its rows kept in memory in rowid order, a current record with browse, edit
// and insert states, text and blob fields, and blob streams. Data sources
// (db_source.h) hear about every change and pass it on to their field links.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/stream.h"

namespace lx {

/// Raised by the table for engine errors and misuse (posting while browsing,
/// deleting from an empty table, writing a field outside edit mode ...).
class EDBError : public std::runtime_error {
 public:
  explicit EDBError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};

enum class TDBState { Inactive, Browse, Edit, Insert };
enum class TDBFieldKind { String, Blob };
enum class TBlobStreamMode { Read, Write };

/// What happened to the data set, as told to data sources and links.
enum class TDBDataEvent {
  FieldChange,    ///< one field of the current record changed
  RecordChange,   ///< the current record changed its contents (entering edit mode too)
  DataSetChange,  ///< the whole data set changed (open, close, post, cancel, delete, append)
  DataSetScroll,  ///< the current record moved
  UpdateRecord,   ///< pending control edits must be written into the record now
  UpdateState,    ///< the state (browse, edit, insert, inactive) changed
  RecordStored,   ///< the posted record is in the database (before the data set change)
  PostFailed,     ///< the database refused the record being posted; it stays in edit mode
};

class TDBTable;
class TDBDataSource;

/// One column of the table seen through the current record.
class TDBField {
 public:
  const QString& FieldName() const { return name_; }
  TDBFieldKind Kind() const { return kind_; }
  bool IsBlob() const { return kind_ == TDBFieldKind::Blob; }
  TDBTable* DataSet() const { return table_; }

  bool IsNull() const;
  QString AsString() const;
  /// Writes the value; the table must be editing or inserting.
  void SetAsString(const QString& value);
  QByteArray AsBytes() const;
  void SetAsBytes(const QByteArray& value);

  /// Blob helpers: size in bytes, copy to a stream (from its position), and
  /// replace the value with the rest of a stream.
  int64_t BlobSize() const;
  void SaveToStream(TLXStream& stream) const;
  void LoadFromStream(TLXStream& stream);

 private:
  friend class TDBTable;
  TDBField(TDBTable* table, int index, QString name, TDBFieldKind kind)
      : table_(table), index_(index), name_(std::move(name)), kind_(kind) {}
  TDBTable* table_;
  int index_;
  QString name_;
  TDBFieldKind kind_;
};

class TDBTable {
 public:
  TDBTable();
  ~TDBTable();
  TDBTable(const TDBTable&) = delete;
  TDBTable& operator=(const TDBTable&) = delete;

  /// The folder of the database file. Setting the value the table already
  /// has does nothing; changing it while open raises.
  QString DatabaseName() const { return folder_; }
  void SetDatabaseName(const QString& folder);
  /// The database file name inside the folder ("titles.db"); the SQL table
  /// has the file's base name ("titles").
  QString TableName() const { return tableFile_; }
  void SetTableName(const QString& fileName);

  /// Opens the file and reads the rows; nothing when already open. Raises
  /// when the file or the table is missing.
  void Open();
  void Close();
  bool Active() const { return state_ != TDBState::Inactive; }
  TDBState State() const { return state_; }
  bool Editing() const { return state_ == TDBState::Edit || state_ == TDBState::Insert; }
  /// True once a field of the record being edited was written.
  bool Modified() const { return modified_; }
  /// Counts the record being edited as modified (a control whose value lives
  /// outside the row, such as a picture file, changed it), so that moving to
  /// another record posts it instead of cancelling.
  void SetModified() {
    if (Editing()) modified_ = true;
  }

  // Navigation. Moving while editing first writes pending control edits,
  // then posts when the record was modified and cancels otherwise.
  int RecordCount() const { return int(rows_.size()); }
  /// Index of the current record (0-based), -1 when there is none.
  int RecordIndex() const { return current_; }
  bool IsEmpty() const { return rows_.empty(); }
  void First();
  void Last();
  void Next();
  void Prior();
  void MoveBy(int distance);
  void SetRecordIndex(int index);

  // Editing
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  const std::vector<std::unique_ptr<TDBField>>& Fields() const { return fields_; }
  TDBField* FindField(const QString& name) const;
  /// Raises when there is no such field.
  TDBField* FieldByName(const QString& name) const;

  /// A stream over a blob field of the current record. Read mode copies the
  /// value; write mode starts empty and stores what was written into the
  /// field when the stream is destroyed (the table must be editing).
  std::unique_ptr<TLXStream> CreateBlobStream(TDBField* field, TBlobStreamMode mode);

  /// Fired after the current record moved (navigation, open, append,
  /// delete, cancelling an insert).
  std::function<void(TDBTable* sender)> AfterScroll;

  /// While alive, field reads come from another record (used to paint the
  /// other panels of a control grid); no event is fired.
  class TActiveRecordScope {
   public:
    TActiveRecordScope(TDBTable& table, int index);
    ~TActiveRecordScope();
    TActiveRecordScope(const TActiveRecordScope&) = delete;
    TActiveRecordScope& operator=(const TActiveRecordScope&) = delete;

   private:
    TDBTable& table_;
    int saved_;
  };
  /// True while a TActiveRecordScope shows a record other than the current one.
  bool PaintingCopy() const { return override_ >= 0 && override_ != current_; }

 private:
  friend class TDBField;
  friend class TDBDataSource;
  struct TRow {
    qint64 rowid = 0;  // 0 for a record not yet stored
    std::vector<QVariant> values;
  };

  QString FilePath() const;
  QString SqlTableName() const;
  void Exec(const QString& sql, const std::vector<QVariant>& values, qint64* insertId = nullptr);
  void ReadRows();
  const TRow* ShownRow() const;
  void SetFieldValue(int index, const QVariant& value);
  void SetState(TDBState s);
  void CheckActive() const;
  void CheckBrowseMode();
  void MoveTo(int index);
  void DataEvent(TDBDataEvent ev, TDBField* field = nullptr);
  void AddDataSource(TDBDataSource* s);
  void RemoveDataSource(TDBDataSource* s);

  QString folder_, tableFile_, connection_;
  TDBState state_ = TDBState::Inactive;
  std::vector<std::unique_ptr<TDBField>> fields_;
  std::vector<TRow> rows_;
  int current_ = -1;
  int override_ = -1;
  TRow saved_;       // the record as it was before Edit
  int savedIndex_ = -1;  // the current record before Append
  bool modified_ = false;
  std::vector<TDBDataSource*> sources_;
};

}  // namespace lx
