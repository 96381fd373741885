#include "platform/db_table.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <exception>

#include "platform/db_source.h"

namespace lx {

namespace {

// Each table gets its own connection name from this counter, and being atomic it hands out
// distinct numbers across threads.
std::atomic<int> connectionCounter{0};

// Doubles embedded quotes: a"b becomes "a""b".
QString QuoteIdentifier(const QString& name) {
  QString q = name;
  q.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + q + QLatin1Char('"');
}

// Holds the values a blob write stream collected and stores them into the
// field when destroyed.
class TDBBlobWriteStream : public TLXMemoryStream {
 public:
  explicit TDBBlobWriteStream(TDBField* field) : field_(field) {}
  // The collected bytes reach the field only when the stream is destroyed.
  ~TDBBlobWriteStream() override {
    const QByteArray bytes(reinterpret_cast<const char*>(Data()), qsizetype(Size()));
    try {
      field_->SetAsBytes(bytes);
    } catch (...) {
      // The table left edit mode while the stream was open: nothing to store into.
    }
  }

 private:
  TDBField* field_;
};

}  // namespace

// ---------------------------------------------------------------- TDBField

bool TDBField::IsNull() const {
  const auto* row = table_->ShownRow();
  // With no shown row the field counts as null.
  return !row || row->values[size_t(index_)].isNull();
}

QString TDBField::AsString() const {
  const auto* row = table_->ShownRow();
  if (!row) return {};
  const QVariant& v = row->values[size_t(index_)];
  if (v.isNull()) return {};
  // Blob bytes are read as UTF-8 text.
  if (v.typeId() == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
  return v.toString();
}

void TDBField::SetAsString(const QString& value) {
  // Blob fields store the UTF-8 bytes and other fields the text; SetFieldValue throws unless the
  // table is editing.
  table_->SetFieldValue(index_, IsBlob() ? QVariant(value.toUtf8()) : QVariant(value));
}

QByteArray TDBField::AsBytes() const {
  const auto* row = table_->ShownRow();
  if (!row) return {};
  const QVariant& v = row->values[size_t(index_)];
  if (v.typeId() == QMetaType::QString) return v.toString().toUtf8();
  return v.toByteArray();
}

void TDBField::SetAsBytes(const QByteArray& value) {
  table_->SetFieldValue(index_, IsBlob() ? QVariant(value) : QVariant(QString::fromUtf8(value)));
}

int64_t TDBField::BlobSize() const { return AsBytes().size(); }

void TDBField::SaveToStream(TLXStream& stream) const {
  const QByteArray bytes = AsBytes();
  if (!stream.WriteExact(bytes.constData(), bytes.size()))
    throw EDBError(QStringLiteral("Short write while saving field %1").arg(name_));
}

void TDBField::LoadFromStream(TLXStream& stream) {
  // Reads everything from the stream's position to its end.
  const int64_t n = stream.Remaining();
  QByteArray bytes(qsizetype(n), Qt::Uninitialized);
  if (!stream.ReadExact(bytes.data(), n))
    throw EDBError(QStringLiteral("Short read while loading field %1").arg(name_));
  SetAsBytes(bytes);
}

// ---------------------------------------------------------------- TDBTable

TDBTable::TDBTable()
    : connection_(QStringLiteral("lx-table-%1").arg(connectionCounter.fetch_add(1))) {}

TDBTable::~TDBTable() {
  // The destructor must not throw, so errors from Close are swallowed.
  if (Active()) {
    try {
      Close();
    } catch (...) {
    }
  }
  // Sources drop their pointer to this table and tell their links.
  for (TDBDataSource* s : std::vector<TDBDataSource*>(sources_)) s->TableDestroyed();
}

void TDBTable::SetDatabaseName(const QString& folder) {
  if (folder == folder_) return;
  // The file path is fixed while open, because the connection was opened with it.
  if (Active()) throw EDBError(QStringLiteral("Cannot perform this operation on an open dataset"));
  folder_ = folder;
}

void TDBTable::SetTableName(const QString& fileName) {
  if (fileName == tableFile_) return;
  if (Active()) throw EDBError(QStringLiteral("Cannot perform this operation on an open dataset"));
  tableFile_ = fileName;
}

QString TDBTable::FilePath() const {
  // With no folder, the table name is used as the whole path.
  return folder_.isEmpty() ? tableFile_ : QDir(folder_).filePath(tableFile_);
}

QString TDBTable::SqlTableName() const { return QFileInfo(tableFile_).completeBaseName(); }

void TDBTable::Exec(const QString& sql, const std::vector<QVariant>& values, qint64* insertId) {
  // false asks for the existing connection without opening it; Open has already opened it.
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  QSqlQuery q(db);
  if (!q.prepare(sql)) throw EDBError(q.lastError().text());
  // Values bind positionally, in the order of the ? marks.
  for (size_t i = 0; i < values.size(); ++i) q.bindValue(int(i), values[i]);
  if (!q.exec()) throw EDBError(q.lastError().text());
  if (insertId) *insertId = q.lastInsertId().toLongLong();
}

void TDBTable::Open() {
  if (Active()) return;
  if (tableFile_.isEmpty()) throw EDBError(QStringLiteral("Missing TableName property"));
  const QString path = FilePath();
  // A missing file is reported rather than handed to the driver.
  if (!QFileInfo(path).isFile()) throw EDBError(QStringLiteral("Table does not exist: %1").arg(path));
  {
    // The handle lives in an inner block; on failure it is emptied before removeDatabase, so no
    // handle still refers to the connection being removed.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    if (!db.open()) {
      const QString msg = db.lastError().text();
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(connection_);
      throw EDBError(msg);
    }
  }
  try {
    fields_.clear();
    QSqlQuery info(QSqlDatabase::database(connection_, false));
    // PRAGMA takes no bound parameters; the name is quoted as an identifier.
    if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QuoteIdentifier(SqlTableName()))))
      throw EDBError(info.lastError().text());
    while (info.next()) {
      const QString name = info.value(1).toString();
      const QString type = info.value(2).toString().toUpper();
      const auto kind = type.contains(QLatin1String("BLOB")) ? TDBFieldKind::Blob : TDBFieldKind::String;
      fields_.emplace_back(new TDBField(this, int(fields_.size()), name, kind));
    }
    // A file without this table yields no columns.
    if (fields_.empty()) throw EDBError(QStringLiteral("Table does not exist: %1").arg(SqlTableName()));
    ReadRows();
  } catch (...) {
    fields_.clear();
    rows_.clear();
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
    throw;
  }
  // The first record becomes current, or -1 for an empty table.
  current_ = rows_.empty() ? -1 : 0;
  modified_ = false;
  SetState(TDBState::Browse);
  DataEvent(TDBDataEvent::DataSetChange);
  if (AfterScroll) AfterScroll(this);
}

void TDBTable::ReadRows() {
  // rowid comes first, so field i is read from query column i + 1.
  QString columns = QStringLiteral("rowid");
  for (const auto& f : fields_) columns += QLatin1Char(',') + QuoteIdentifier(f->FieldName());
  QSqlQuery q(QSqlDatabase::database(connection_, false));
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(columns, QuoteIdentifier(SqlTableName()))))
    throw EDBError(q.lastError().text());
  rows_.clear();
  while (q.next()) {
    TRow r;
    r.rowid = q.value(0).toLongLong();
    for (size_t i = 0; i < fields_.size(); ++i) r.values.push_back(q.value(int(i) + 1));
    rows_.push_back(std::move(r));
  }
}

void TDBTable::Close() {
  if (!Active()) return;
  fields_.clear();
  rows_.clear();
  // The override is reset too, so ShownRow finds nothing after closing.
  current_ = -1;
  override_ = -1;
  modified_ = false;
  QSqlDatabase::database(connection_, false).close();
  QSqlDatabase::removeDatabase(connection_);
  SetState(TDBState::Inactive);
  DataEvent(TDBDataEvent::DataSetChange);
}

void TDBTable::CheckActive() const {
  if (!Active()) throw EDBError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

const TDBTable::TRow* TDBTable::ShownRow() const {
  // A record set by TActiveRecordScope takes precedence over the current one.
  const int i = override_ >= 0 ? override_ : current_;
  if (i < 0 || i >= int(rows_.size())) return nullptr;
  return &rows_[size_t(i)];
}

void TDBTable::SetFieldValue(int index, const QVariant& value) {
  if (!Editing()) throw EDBError(QStringLiteral("Dataset not in edit or insert mode"));
  // Writes always go to the current record, never to the override.
  rows_[size_t(current_)].values[size_t(index)] = value;
  modified_ = true;
  DataEvent(TDBDataEvent::FieldChange, fields_[size_t(index)].get());
}

void TDBTable::SetState(TDBState s) {
  // An unchanged state raises no event.
  if (state_ == s) return;
  state_ = s;
  DataEvent(TDBDataEvent::UpdateState);
}

void TDBTable::CheckBrowseMode() {
  CheckActive();
  if (!Editing()) return;
  // Controls write their values first; then modified_ decides: if nothing was written, Cancel
  // restores the record instead of posting it.
  DataEvent(TDBDataEvent::UpdateRecord);
  if (modified_) Post(); else Cancel();
}

void TDBTable::MoveTo(int index) {
  CheckBrowseMode();
  if (rows_.empty()) return;
  index = std::clamp(index, 0, int(rows_.size()) - 1);
  // Staying on the same record raises no scroll event.
  if (index == current_) return;
  current_ = index;
  DataEvent(TDBDataEvent::DataSetScroll);
  if (AfterScroll) AfterScroll(this);
}

void TDBTable::First() { MoveTo(0); }
void TDBTable::Last() { MoveTo(int(rows_.size()) - 1); }
void TDBTable::Next() { MoveTo(current_ + 1); }
void TDBTable::Prior() { MoveTo(current_ - 1); }
// All navigation goes through MoveTo, so each move stores or drops pending edits and clamps the
// index.
void TDBTable::MoveBy(int distance) { MoveTo(current_ + distance); }
void TDBTable::SetRecordIndex(int index) { MoveTo(index); }

void TDBTable::Append() {
  CheckBrowseMode();
  TRow r;
  r.values.resize(fields_.size());
  // Remembered so that Cancel can return to the record that was current before the append.
  savedIndex_ = current_;
  rows_.push_back(std::move(r));
  current_ = int(rows_.size()) - 1;
  modified_ = false;
  SetState(TDBState::Insert);
  DataEvent(TDBDataEvent::DataSetChange);
  if (AfterScroll) AfterScroll(this);
}

void TDBTable::Edit() {
  CheckActive();
  if (Editing()) return;
  // Editing an empty table starts an insert instead.
  if (rows_.empty()) {
    Append();
    return;
  }
  // The snapshot is what Cancel restores.
  saved_ = rows_[size_t(current_)];
  modified_ = false;
  SetState(TDBState::Edit);
  DataEvent(TDBDataEvent::RecordChange);
}

void TDBTable::Post() {
  CheckActive();
  if (!Editing()) throw EDBError(QStringLiteral("Dataset not in edit or insert mode"));
  // Controls write what they hold; an error here leaves the record in edit mode.
  DataEvent(TDBDataEvent::UpdateRecord);
  TRow& row = rows_[size_t(current_)];
  QString names, marks, sets;
  std::vector<QVariant> values;
  // For fields a and b this builds names "a","b", marks ?,? and sets "a"=?,"b"=?, with values in
  // the same order.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const QString n = QuoteIdentifier(fields_[i]->FieldName());
    if (i) {
      names += QLatin1Char(',');
      marks += QLatin1Char(',');
      sets += QLatin1Char(',');
    }
    names += n;
    marks += QLatin1Char('?');
    sets += n + QLatin1String("=?");
    values.push_back(row.values[i]);
  }
  const QString table = QuoteIdentifier(SqlTableName());
  try {
    if (state_ == TDBState::Insert) {
      qint64 id = 0;
      Exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names, marks), values, &id);
      // The new rowid lets later updates and deletes find the stored row.
      row.rowid = id;
    } else {
      // rowid binds last, matching the ? in the WHERE clause.
      values.push_back(row.rowid);
      Exec(QStringLiteral("UPDATE %1 SET %2 WHERE rowid=?").arg(table, sets), values);
    }
  } catch (...) {
    // Controls that prepared something for this record drop it again.
    DataEvent(TDBDataEvent::PostFailed);
    throw;
  }
  modified_ = false;
  SetState(TDBState::Browse);
  // Controls finish what depends on the stored record (a picture file renamed
  // into place); a failure there is reported once the table is consistent.
  std::exception_ptr failure;
  try {
    DataEvent(TDBDataEvent::RecordStored);
  } catch (...) {
    failure = std::current_exception();
  }
  // The change is announced even when a RecordStored handler failed; that failure is rethrown
  // afterwards.
  DataEvent(TDBDataEvent::DataSetChange);
  if (failure) std::rethrow_exception(failure);
}

void TDBTable::Cancel() {
  CheckActive();
  if (!Editing()) return;
  const bool inserting = state_ == TDBState::Insert;
  if (inserting) {
    // The inserted row is dropped and the position returns to the earlier record, clamped; e.g.
    // savedIndex_ -1 becomes 0 when rows remain.
    rows_.erase(rows_.begin() + current_);
    current_ = rows_.empty() ? -1 : std::clamp(savedIndex_, 0, int(rows_.size()) - 1);
  } else {
    // Restores the snapshot taken by Edit.
    rows_[size_t(current_)] = saved_;
  }
  modified_ = false;
  SetState(TDBState::Browse);
  DataEvent(TDBDataEvent::DataSetChange);
  if (inserting && AfterScroll) AfterScroll(this);
}

void TDBTable::Delete() {
  CheckActive();
  // Deleting an unsaved insert just discards it, with no SQL.
  if (state_ == TDBState::Insert) {
    Cancel();
    return;
  }
  if (rows_.empty()) throw EDBError(QStringLiteral("Cannot perform this operation on an empty dataset"));
  Exec(QStringLiteral("DELETE FROM %1 WHERE rowid=?").arg(QuoteIdentifier(SqlTableName())),
       {rows_[size_t(current_)].rowid});
  rows_.erase(rows_.begin() + current_);
  // Deleting the last record moves to the new last one; an empty table gets -1.
  if (current_ >= int(rows_.size())) current_ = int(rows_.size()) - 1;
  modified_ = false;
  SetState(TDBState::Browse);
  DataEvent(TDBDataEvent::DataSetChange);
  if (AfterScroll) AfterScroll(this);
}

TDBField* TDBTable::FindField(const QString& name) const {
  // Names match case-insensitively.
  for (const auto& f : fields_)
    if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) return f.get();
  return nullptr;
}

TDBField* TDBTable::FieldByName(const QString& name) const {
  TDBField* f = FindField(name);
  if (!f) throw EDBError(QStringLiteral("Field '%1' not found").arg(name));
  return f;
}

std::unique_ptr<TLXStream> TDBTable::CreateBlobStream(TDBField* field, TBlobStreamMode mode) {
  if (!field || field->DataSet() != this) throw EDBError(QStringLiteral("Invalid blob field"));
  if (mode == TBlobStreamMode::Read) {
    const QByteArray bytes = field->AsBytes();
    // A read stream holds a copy of the bytes as they are at this call.
    return std::make_unique<TLXMemoryStream>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  if (!Editing()) throw EDBError(QStringLiteral("Dataset not in edit or insert mode"));
  return std::make_unique<TDBBlobWriteStream>(field);
}

TDBTable::TActiveRecordScope::TActiveRecordScope(TDBTable& table, int index)
    : table_(table), saved_(table.override_) {
  // Saving the previous override lets nested scopes restore it in reverse order.
  table_.override_ = index;
}

TDBTable::TActiveRecordScope::~TActiveRecordScope() { table_.override_ = saved_; }

void TDBTable::DataEvent(TDBDataEvent ev, TDBField* field) {
  // Iterates over a copy, and the membership test skips a source removed by an earlier callback.
  for (TDBDataSource* s : std::vector<TDBDataSource*>(sources_))
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->DataEvent(ev, field);
}

void TDBTable::AddDataSource(TDBDataSource* s) {
  if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) sources_.push_back(s);
}

void TDBTable::RemoveDataSource(TDBDataSource* s) { std::erase(sources_, s); }

}  // namespace lx
