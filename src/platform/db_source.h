// Data sources and field links: how data-aware controls follow a table.
// A data source connects a table to any number of field links; a link names
// one field and tells its control when the record or the field changed, when
// the record is about to be stored (so the control writes what it holds) and
// when the editing state changed.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "platform/db_table.h"

namespace lx {

class TDBFieldDataLink;

class TDBDataSource {
 public:
  TDBDataSource() = default;
  /// Links still attached lose their data source (and hear a data change).
  ~TDBDataSource();
  TDBDataSource(const TDBDataSource&) = delete;
  TDBDataSource& operator=(const TDBDataSource&) = delete;

  TDBTable* DataSet() const { return table_; }
  void SetDataSet(TDBTable* table);
  /// When true (the default), a control that is typed into puts the table
  /// into edit mode by itself; when false editing starts only through Edit
  /// or Append called by the application.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool v) { autoEdit_ = v; }
  TDBState State() const { return table_ ? table_->State() : TDBState::Inactive; }

 private:
  friend class TDBTable;
  friend class TDBFieldDataLink;
  void DataEvent(TDBDataEvent ev, TDBField* field);
  void TableDestroyed();
  void AddLink(TDBFieldDataLink* l);
  void RemoveLink(TDBFieldDataLink* l);

  TDBTable* table_ = nullptr;
  bool autoEdit_ = true;
  std::vector<TDBFieldDataLink*> links_;
};

class TDBFieldDataLink {
 public:
  TDBFieldDataLink() = default;
  ~TDBFieldDataLink();
  TDBFieldDataLink(const TDBFieldDataLink&) = delete;
  TDBFieldDataLink& operator=(const TDBFieldDataLink&) = delete;

  TDBDataSource* DataSource() const { return source_; }
  void SetDataSource(TDBDataSource* source);
  QString FieldName() const { return fieldName_; }
  void SetFieldName(const QString& name);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }

  TDBTable* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  /// True when the data source's table is open.
  bool Active() const;
  /// The bound field of the current record, nullptr when not active or unknown.
  TDBField* Field() const;
  bool Editing() const;
  /// Asks to edit: answers true when the table is already editing, or when
  /// the data source allows automatic editing (then the table enters edit
  /// mode); false when read-only.
  bool Edit();
  /// Tells the link that its control changed the field's value; at the next
  /// record update OnUpdateData runs.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }

  /// The record or the bound field changed (the modified mark is cleared first).
  std::function<void()> OnDataChange;
  /// The record is being stored and the control's value must be written.
  std::function<void()> OnUpdateData;
  /// The table entered or left edit mode.
  std::function<void()> OnEditingChange;
  /// The posted record is stored in the database / the database refused it.
  std::function<void()> OnRecordStored, OnPostFailed;
  /// The data source went away (the link has no data source any more).
  std::function<void()> OnDataSourceDestroyed;

 private:
  friend class TDBDataSource;
  void DataEvent(TDBDataEvent ev, TDBField* field);
  void RecordChanged();

  TDBDataSource* source_ = nullptr;
  QString fieldName_;
  bool readOnly_ = false;
  bool modified_ = false;
};

}  // namespace lx
