/*
 * Tests the data-aware widgets over a small titles table: a control grid that paints one copy of
 * its panel per visible record, an edit box bound to a field, and a guard that routes thrown
 * database errors to a handler. Each test builds a fresh folder whose records are titled t0, t1
 * and so on. Automatic edit is off, so nothing enters edit mode until the table's Edit is called.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QTest>

#include "widgets/db/db_test_util.h"
#include "platform/db_controls.h"

using namespace lx;

namespace {

// Records, for every copy it paints, the title of the record shown.
class TitleProbe : public QWidget, public TDBReplicatable {
 public:
  // Only the field name is set here; each test attaches the data source after placing the probe in
  // the grid's panel.
  explicit TitleProbe(QWidget* parent) : QWidget(parent) {
    link.SetFieldName("Title");
  }
  // The grid calls this for each visible record other than the current one, and reading the field
  // here gives that record's title.
  void PaintCopy(QPainter& p, const QRect& target) override {
    painted.push_back({link.Field()->AsString(), target});
  }
  TDBFieldDataLink link;
  std::vector<std::pair<QString, QRect>> painted;
};

// Each row gets a title t0 to t(records-1) and an empty second column.
struct GridFixture {
  QString folder = lxtest::NewFolder(QStringLiteral("grid"));
  TDBTable table;
  TDBDataSource source;
  explicit GridFixture(int records) {
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < records; ++i) rows.push_back({QStringLiteral("t%1").arg(i), QString()});
    lxtest::MakeTitles(folder, rows);
    table.SetDatabaseName(folder);
    table.SetTableName("titles.db");
    source.SetAutoEdit(false);
    source.SetDataSet(&table);
  }
};

}  // namespace

TEST(DBCtrlGrid, CurrentPanelMovesAndOtherPanelsPaintTheirRecords) {
  GridFixture f(5);
  TDBCtrlGrid grid;
  grid.resize(638, 279);
  // Two columns and two rows of 310 x 139 panels, so slot (col, row) starts at (310*col, 139*row).
  // The probe at 128,6 in the second column therefore paints at 438,6.
  grid.SetGridSize(2, 2, 310, 139);
  grid.SetDataSource(&f.source);
  auto* probe = new TitleProbe(grid.Panel());
  probe->setGeometry(128, 6, 174, 125);
  probe->link.SetDataSource(&f.source);
  new QLabel(QStringLiteral("Name"), grid.Panel());
  f.table.Open();
  EXPECT_EQ(grid.Panel()->pos(), QPoint(0, 0));

  probe->painted.clear();
  grid.grab();
  // Five records fill four slots, and the live panel shows t0. The other three slots show t1, t2
  // and t3 in that order, with t3 at 438,145.
  ASSERT_EQ(probe->painted.size(), 3u);
  EXPECT_EQ(probe->painted[0].first, "t1");
  EXPECT_EQ(probe->painted[0].second, QRect(310 + 128, 6, 174, 125));
  EXPECT_EQ(probe->painted[2].first, "t3");
  EXPECT_EQ(probe->painted[2].second.topLeft(), QPoint(310 + 128, 139 + 6));
  // After painting the table shows the current record again.
  EXPECT_EQ(f.table.FieldByName("Title")->AsString(), "t0");

  f.table.SetRecordIndex(3);
  // Record 3 is column 1 of row 1, so the live panel moves there without scrolling.
  EXPECT_EQ(grid.Panel()->pos(), QPoint(310, 139));
  f.table.Last();  // scrolls by a row: t2 t3 / t4
  // Record 4 does not fit in rows 0 and 1, so the grid scrolls one row (two records). The top
  // record becomes 2, and record 4 lands at column 0 of row 1.
  EXPECT_EQ(grid.TopRecord(), 2);
  EXPECT_EQ(grid.Panel()->pos(), QPoint(0, 139));
  probe->painted.clear();
  grid.grab();
  // Only three records remain visible and the live panel paints t4 itself, leaving t2 and t3 as
  // copies.
  ASSERT_EQ(probe->painted.size(), 2u);
  EXPECT_EQ(probe->painted[0].first, "t2");
  EXPECT_EQ(probe->painted[1].first, "t3");

  // Clicking a panel makes its record current; keys move too.
  QTest::mouseClick(&grid, Qt::LeftButton, {}, QPoint(400, 20));
  // Point 400,20 lies in column 1 of row 0, which now shows record 3.
  EXPECT_EQ(f.table.RecordIndex(), 3);
  // Home returns to record 0 and scrolls the grid back to the top.
  QTest::keyClick(&grid, Qt::Key_Home);
  EXPECT_EQ(f.table.RecordIndex(), 0);
  EXPECT_EQ(grid.TopRecord(), 0);
}

// The box stays read-only until Edit. Typed text reaches the field only on Post, and Cancel puts
// the stored value back into the box.
TEST(DBEdit, TypingOnlyWhileEditingAndStoredOnPost) {
  GridFixture f(2);
  TDBEdit edit;
  edit.SetDataSource(&f.source);
  edit.SetDataField("Title");
  f.table.Open();
  EXPECT_EQ(edit.text(), "t0");
  EXPECT_TRUE(edit.isReadOnly());  // automatic edit is off
  f.table.Next();
  EXPECT_EQ(edit.text(), "t1");
  f.table.Edit();
  EXPECT_FALSE(edit.isReadOnly());
  edit.selectAll();
  QTest::keyClicks(&edit, "renamed");
  EXPECT_EQ(f.table.FieldByName("Title")->AsString(), "t1");  // not yet
  f.table.Post();
  EXPECT_EQ(f.table.FieldByName("Title")->AsString(), "renamed");
  EXPECT_TRUE(edit.isReadOnly());
  f.table.Edit();
  edit.selectAll();
  QTest::keyClicks(&edit, "dropped");
  f.table.Cancel();
  EXPECT_EQ(edit.text(), "renamed");
}

TEST(DBGuard, ReportsRaisedErrorsThroughTheHandler) {
  QString seen;
  SetDBErrorHandler([&](QWidget*, const QString& m) { seen = m; });
  // DBGuard answers false when the callable throws EDBError, after handing the message to the
  // handler. A callable that returns normally gives true.
  EXPECT_FALSE(DBGuard(nullptr, [] { throw EDBError("Cannot perform this operation on an empty dataset"); }));
  EXPECT_EQ(seen, "Cannot perform this operation on an empty dataset");
  EXPECT_TRUE(DBGuard(nullptr, [] {}));
  // The handler is global and its lambda captures the local seen, so it is cleared before seen
  // goes away.
  SetDBErrorHandler(nullptr);
}
