/*
 * Tests the table dataset over a titles.db file in a fresh folder. It covers opening and browsing
 * with AfterScroll counts, errors on a missing file or table, and edits, inserts, cancels and
 * deletes checked by querying the file directly. It also covers misuse raising EDBError, a NOT
 * NULL failure that keeps the insert pending, blob fields moved through streams, and the
 * notifications a field data link receives as the table moves and posts.
 */
#include <gtest/gtest.h>

#include <QSqlRecord>

#include "widgets/db/db_test_util.h"
#include "platform/db_source.h"
#include "platform/db_table.h"

using namespace lx;
using lxtest::MakeTitles;
using lxtest::NewFolder;
using lxtest::SqlRows;

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

// imageType is the column type of ImagePath, so passing BLOB makes that field a blob field.
struct Catalogue {
  QString folder = NewFolder(QStringLiteral("table"));
  QString file;
  TDBTable table;
  explicit Catalogue(const std::vector<std::pair<QString, QString>>& rows,
                     const QString& imageType = QStringLiteral("TEXT")) {
    file = MakeTitles(folder, rows, imageType);
    table.SetDatabaseName(folder);
    table.SetTableName(QStringLiteral("titles.db"));
  }
};

}  // namespace

TEST(DBTable, OpensBrowsesAndFiresAfterScroll) {
  Catalogue c({{"a", "a.bmp"}, {"b", "b.bmp"}, {"c", "c.bmp"}});
  int scrolls = 0;
  // AfterScroll fires on open and on each move that changes the record. Next on the last record
  // changes nothing and does not fire.
  c.table.AfterScroll = [&](TDBTable*) { ++scrolls; };
  c.table.Open();
  c.table.Open();  // already open: nothing
  EXPECT_EQ(c.table.State(), TDBState::Browse);
  EXPECT_EQ(c.table.RecordCount(), 3);
  EXPECT_EQ(scrolls, 1);
  // Field lookup ignores case, so "title" finds the Title column.
  EXPECT_EQ(c.table.FieldByName("title")->AsString(), "a");
  c.table.Last();
  EXPECT_EQ(c.table.FieldByName("ImagePath")->AsString(), "c.bmp");
  c.table.Next();  // past the end: stays, no scroll
  EXPECT_EQ(scrolls, 2);
  // A move before the first record is clamped to index 0 and still counts as one scroll, bringing
  // the count to 3.
  c.table.MoveBy(-5);
  EXPECT_EQ(c.table.RecordIndex(), 0);
  EXPECT_EQ(scrolls, 3);
  // For an unknown name, FindField answers null while FieldByName raises.
  EXPECT_EQ(c.table.FindField("nope"), nullptr);
  EXPECT_THROW(c.table.FieldByName("nope"), EDBError);
  // The same folder again leaves the open table alone; another one raises.
  EXPECT_NO_THROW(c.table.SetDatabaseName(c.folder));
  // Pointing an open table at a different folder raises, while naming the same folder changes
  // nothing.
  EXPECT_THROW(c.table.SetDatabaseName(c.folder + "/x"), EDBError);
}

TEST(DBTable, MissingFileOrTableRaisesAndStaysClosed) {
  TDBTable t;
  t.SetDatabaseName(NewFolder(QStringLiteral("missing")));
  t.SetTableName(QStringLiteral("titles.db"));
  EXPECT_THROW(t.Open(), EDBError);
  EXPECT_FALSE(t.Active());
  // A database file without the table.
  const QString folder = NewFolder(QStringLiteral("notable"));
  // The file exists but holds only a table named other, so opening titles still fails.
  lxtest::SqlExec(folder + "/titles.db", QStringLiteral("CREATE TABLE other (x TEXT)"));
  t.SetDatabaseName(folder);
  EXPECT_THROW(t.Open(), EDBError);
  EXPECT_FALSE(t.Active());
}

TEST(DBTable, EditPostAppendCancelDeleteReachTheFile) {
  Catalogue c({{"a", "a.bmp"}, {"b", "b.bmp"}});
  c.table.Open();
  // Values that would change an SQL statement built from text are stored as they are.
  const QString tricky = QStringLiteral("x'); DROP TABLE titles; --\"");
  c.table.Edit();
  EXPECT_EQ(c.table.State(), TDBState::Edit);
  c.table.FieldByName("Title")->SetAsString(tricky);
  EXPECT_TRUE(c.table.Modified());
  c.table.Post();
  EXPECT_EQ(c.table.State(), TDBState::Browse);

  c.table.Edit();
  c.table.FieldByName("Title")->SetAsString("lost");
  c.table.Cancel();
  EXPECT_EQ(c.table.FieldByName("Title")->AsString(), tricky);

  c.table.Append();
  EXPECT_EQ(c.table.State(), TDBState::Insert);
  // Append adds the new record after the last one, at index 2 of two, with its fields null.
  EXPECT_EQ(c.table.RecordIndex(), 2);
  EXPECT_TRUE(c.table.FieldByName("ImagePath")->IsNull());
  c.table.FieldByName("ImagePath")->SetAsString("n.jpg");
  c.table.Post();

  c.table.Append();  // cancelled insert: gone, back on the record before
  c.table.First();   // moving an unmodified insert cancels it
  EXPECT_EQ(c.table.RecordCount(), 3);

  c.table.SetRecordIndex(1);
  // Deleting index 1 leaves the cursor at index 1, which is now the appended n.jpg row.
  c.table.Delete();  // "b"
  EXPECT_EQ(c.table.RecordCount(), 2);
  EXPECT_EQ(c.table.FieldByName("ImagePath")->AsString(), "n.jpg");

  // The file is queried directly in rowid order, so the test checks what was written rather than
  // what the table holds in memory.
  const auto rows = SqlRows(c.file, "SELECT Title, ImagePath FROM titles ORDER BY rowid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], tricky);
  EXPECT_EQ(rows[1][1], "n.jpg");
}

TEST(DBTable, MisuseRaises) {
  Catalogue c(Rows{{"a", "a.bmp"}});
  // Edit needs an open table, while Post, field writes and write streams need Edit or Insert
  // state. Once the only record is deleted, a second Delete raises and fields read as empty
  // strings.
  EXPECT_THROW(c.table.Edit(), EDBError);  // closed
  c.table.Open();
  EXPECT_THROW(c.table.Post(), EDBError);  // browsing
  EXPECT_THROW(c.table.FieldByName("Title")->SetAsString("x"), EDBError);
  EXPECT_THROW(c.table.CreateBlobStream(c.table.FieldByName("Title"), TBlobStreamMode::Write), EDBError);
  c.table.Delete();
  EXPECT_TRUE(c.table.IsEmpty());
  EXPECT_THROW(c.table.Delete(), EDBError);
  EXPECT_EQ(c.table.FieldByName("Title")->AsString(), "");  // no record: empty
}

TEST(DBTable, EngineErrorDuringPostKeepsEditMode) {
  const QString folder = NewFolder(QStringLiteral("strict"));
  // NOT NULL on Title makes the engine reject an insert that has no title.
  lxtest::SqlExec(folder + "/titles.db", "CREATE TABLE titles (Title TEXT NOT NULL, ImagePath TEXT)");
  TDBTable t;
  t.SetDatabaseName(folder);
  t.SetTableName("titles.db");
  t.Open();
  t.Append();
  t.FieldByName("ImagePath")->SetAsString("p.bmp");
  EXPECT_THROW(t.Post(), EDBError);
  // The failed Post keeps the pending insert and its values, so adding a title and posting again
  // stores one record.
  EXPECT_EQ(t.State(), TDBState::Insert);
  t.FieldByName("Title")->SetAsString("ok");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST(DBTable, BlobFieldsAndStreams) {
  Catalogue c(Rows{{"a", ""}}, QStringLiteral("BLOB"));
  c.table.Open();
  TDBField* f = c.table.FieldByName("ImagePath");
  ASSERT_TRUE(f->IsBlob());
  EXPECT_EQ(f->BlobSize(), 0);
  c.table.Edit();
  {
    // The bytes reach the field only when this stream is destroyed at the block's end, which is
    // why the size is still 0 inside the block.
    auto w = c.table.CreateBlobStream(f, TBlobStreamMode::Write);
    // Zero and 0xFF bytes check that the blob keeps raw bytes rather than text cut at a zero.
    const uint8_t bytes[] = {1, 0, 0, 1, 0xFF, 0x00, 7};
    w->Write(bytes, sizeof bytes);
    EXPECT_EQ(f->BlobSize(), 0);  // stored when the stream goes away
  }
  EXPECT_EQ(f->BlobSize(), 7);
  c.table.Post();
  auto r = c.table.CreateBlobStream(f, TBlobStreamMode::Read);
  EXPECT_EQ(r->Size(), 7);
  uint8_t back[7] = {};
  ASSERT_TRUE(r->ReadExact(back, 7));
  EXPECT_EQ(back[4], 0xFF);
  EXPECT_EQ(back[5], 0x00);

  c.table.Edit();
  TLXMemoryStream src(std::vector<uint8_t>{9, 8, 7, 6});
  src.SetPosition(1);
  // LoadFromStream reads from the current position to the end. With the position at 1 of
  // {9,8,7,6}, the field holds {8,7,6}.
  f->LoadFromStream(src);  // the rest of the stream
  TLXMemoryStream out;
  f->SaveToStream(out);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{8, 7, 6}));
  c.table.Post();
  // Closing and reopening makes the final check read the blob back from the file.
  c.table.Close();
  c.table.Open();
  EXPECT_EQ(c.table.FieldByName("ImagePath")->AsBytes(), QByteArray("\x08\x07\x06", 3));
}

TEST(DBFieldDataLink, NotificationsFollowTheTable) {
  Catalogue c({{"a", "a.bmp"}, {"b", "b.bmp"}});
  TDBDataSource src;
  src.SetAutoEdit(false);
  src.SetDataSet(&c.table);
  TDBFieldDataLink link;
  link.SetDataSource(&src);
  link.SetFieldName("ImagePath");
  int changes = 0, updates = 0, states = 0;
  link.OnDataChange = [&] { ++changes; };
  link.OnUpdateData = [&] { ++updates; };
  link.OnEditingChange = [&] { ++states; };
  EXPECT_EQ(link.Field(), nullptr);
  c.table.Open();
  // Opening announces one record change, and Field() resolves only once the table is open.
  EXPECT_EQ(changes, 1);
  ASSERT_NE(link.Field(), nullptr);
  // link.Edit() answers whether the table is in an editing state. It does not start editing itself
  // while automatic edit is off.
  EXPECT_FALSE(link.Edit());  // automatic edit off
  EXPECT_EQ(c.table.State(), TDBState::Browse);
  c.table.Next();
  EXPECT_EQ(changes, 2);
  c.table.Edit();  // entering edit mode announces a record change
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(link.Edit());
  // Changing another field does not notify this link, but changing ImagePath does, bringing
  // changes to 4.
  c.table.FieldByName("Title")->SetAsString("other field");  // not ours
  EXPECT_EQ(changes, 3);
  c.table.FieldByName("ImagePath")->SetAsString("z.bmp");
  EXPECT_EQ(changes, 4);
  // OnUpdateData runs on Post only if Modified marked the link first. Cancel clears the mark, and
  // a marked Post calls the handler once.
  c.table.Post();  // not marked modified: no update
  EXPECT_EQ(updates, 0);
  c.table.Edit();
  link.Modified();
  c.table.Cancel();  // a record change clears the mark...
  EXPECT_EQ(updates, 0);
  c.table.Edit();
  link.Modified();
  c.table.Post();  // ...a post of a marked record asks for the data once
  EXPECT_EQ(updates, 1);
  EXPECT_GE(states, 4);

  // A handler that fails keeps the mark: posting again retries.
  c.table.Edit();
  link.Modified();
  bool fail = true;
  link.OnUpdateData = [&] {
    ++updates;
    if (fail) throw EDBError("disk full");
  };
  // The throwing handler makes Post raise, leaves the table in Edit and keeps the mark. The next
  // Post therefore calls the handler again, so updates goes 1, then 2 on the failure, then 3.
  EXPECT_THROW(c.table.Post(), EDBError);
  EXPECT_EQ(c.table.State(), TDBState::Edit);
  fail = false;
  c.table.Post();
  EXPECT_EQ(updates, 3);
}

// Destroying the data source fires OnDataSourceDestroyed and clears both the link's source and its
// field.
TEST(DBFieldDataLink, DataSourceGoneLeavesLinkWithout) {
  Catalogue c(Rows{{"a", "a.bmp"}});
  TDBFieldDataLink link;
  bool told = false;
  link.OnDataSourceDestroyed = [&] { told = true; };
  {
    TDBDataSource src;
    src.SetDataSet(&c.table);
    link.SetDataSource(&src);
    link.SetFieldName("Title");
    c.table.Open();
    EXPECT_NE(link.Field(), nullptr);
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_EQ(link.Field(), nullptr);
  c.table.Next();  // no dangling source is called
}
