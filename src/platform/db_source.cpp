/*
 * Maintains two-way registrations: a table lists its data sources, and a data source lists its
 * field links; each side unregisters itself when it is destroyed or rebound. Table events fan out
 * from source to link, and the link turns each event into control callbacks. The modified mark
 * lives in the link: its control sets it when typing, an UpdateRecord event uses it to decide
 * whether OnUpdateData runs, and any record change clears it.
 */
#include "platform/db_source.h"

#include <algorithm>

namespace lx {

// ---------------------------------------------------------------- TDBDataSource

TDBDataSource::~TDBDataSource() {
  if (table_) table_->RemoveDataSource(this);
  // Iterates over a copy because callbacks may detach links from this source.
  for (TDBFieldDataLink* l : std::vector<TDBFieldDataLink*>(links_)) {
    // source_ is cleared before the callbacks so the link no longer sees this source while it is
    // being destroyed.
    l->source_ = nullptr;
    l->RecordChanged();
    if (l->OnDataSourceDestroyed) l->OnDataSourceDestroyed();
  }
}

void TDBDataSource::SetDataSet(TDBTable* table) {
  if (table == table_) return;
  if (table_) table_->RemoveDataSource(this);
  table_ = table;
  if (table_) table_->AddDataSource(this);
  // Links reload for the new table, or for no table at all.
  DataEvent(TDBDataEvent::DataSetChange, nullptr);
}

void TDBDataSource::TableDestroyed() {
  table_ = nullptr;
  DataEvent(TDBDataEvent::DataSetChange, nullptr);
}

void TDBDataSource::DataEvent(TDBDataEvent ev, TDBField* field) {
  // Iterates over a copy, and the membership test skips a link that an earlier callback removed.
  for (TDBFieldDataLink* l : std::vector<TDBFieldDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->DataEvent(ev, field);
}

void TDBDataSource::AddLink(TDBFieldDataLink* l) {
  // Adding a link twice keeps a single entry, so it hears each event once.
  if (std::find(links_.begin(), links_.end(), l) == links_.end()) links_.push_back(l);
}

void TDBDataSource::RemoveLink(TDBFieldDataLink* l) { std::erase(links_, l); }

// ---------------------------------------------------------------- TDBFieldDataLink

TDBFieldDataLink::~TDBFieldDataLink() {
  if (source_) source_->RemoveLink(this);
}

void TDBFieldDataLink::SetDataSource(TDBDataSource* source) {
  if (source == source_) return;
  if (source_) source_->RemoveLink(this);
  source_ = source;
  if (source_) source_->AddLink(this);
  // Clears the modified mark and lets the control reload for the new source.
  RecordChanged();
}

void TDBFieldDataLink::SetFieldName(const QString& name) {
  if (name == fieldName_) return;
  fieldName_ = name;
  RecordChanged();
}

bool TDBFieldDataLink::Active() const {
  const TDBTable* t = DataSet();
  return t && t->Active();
}

TDBField* TDBFieldDataLink::Field() const {
  return Active() && !fieldName_.isEmpty() ? DataSet()->FindField(fieldName_) : nullptr;
}

bool TDBFieldDataLink::Editing() const { return Active() && DataSet()->Editing(); }

bool TDBFieldDataLink::Edit() {
  if (readOnly_ || !Active()) return false;
  if (DataSet()->Editing()) return true;
  // source_ is non-null here because Active needs a table reached through it.
  if (!source_->AutoEdit()) return false;
  DataSet()->Edit();
  // Answers the table's actual state: Edit on an empty table appends, so the table ends up in
  // insert mode and this is true.
  return DataSet()->Editing();
}

void TDBFieldDataLink::RecordChanged() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TDBFieldDataLink::DataEvent(TDBDataEvent ev, TDBField* field) {
  switch (ev) {
    case TDBDataEvent::FieldChange:
      // Only a change to this link's own field refreshes its control.
      if (field && field == Field()) RecordChanged();
      break;
    case TDBDataEvent::RecordChange:
    case TDBDataEvent::DataSetChange:
    case TDBDataEvent::DataSetScroll:
      RecordChanged();
      break;
    case TDBDataEvent::UpdateRecord:
      if (modified_) {
        // A handler that fails leaves the mark set, so posting again retries.
        if (Field() && OnUpdateData) OnUpdateData();
        // Reached only after the handler returns, and also clears the mark when no field is bound.
        modified_ = false;
      }
      break;
    case TDBDataEvent::UpdateState:
      if (OnEditingChange) OnEditingChange();
      break;
    case TDBDataEvent::RecordStored:
      if (OnRecordStored) OnRecordStored();
      break;
    case TDBDataEvent::PostFailed:
      if (OnPostFailed) OnPostFailed();
      break;
  }
}

}  // namespace lx
