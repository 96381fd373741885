/*
 * Tests the data-aware picture view against SQLite catalogue tables. Each test builds a titles
 * table through ViewFixture and writes pictures with the library's own encoder. It then opens the
 * table and drives navigation, Edit, Post and Cancel, checking the view's container pixels, the
 * detected stored format, the PictureModified flag and the files left on disk. The fixture counts
 * the OnUnableToLoadImage and OnBeforeLoadImage callbacks, so a test can tell when a load was
 * tried or failed. Formats come from Writable(), and REQUIRE_FORMATS skips a test when fewer
 * codecs can write than it needs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include "core/exception.h"
#include "io/params.h"
#include "view/dbview.h"
#include "widgets/db/db_test_util.h"
#include "widgets/dbview/picture_util.h"

using namespace lx;
using lxtest::Encode;
using lxtest::SolidPicture;

namespace {

// Compares one pixel's red, green and blue with the expected values; the blue parameter is bl
// because b is already the bitmap.
bool IsColour(TLXBitmap* b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
  const TRGB c = b->GetPixelRGB(x, y);
  return c.r == r && c.g == g && c.b == bl;
}

// Every pixel of the container has the view's background colour.
bool IsCleared(TLumirexDBView& v) {
  // The background goes through ColorToRGB so both sides compare as TRGB; a container with zero
  // width or height skips the loops and counts as cleared.
  TLXBitmap* b = v.ImageContainer();
  const TRGB bg = ColorToRGB(v.Background());
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x)
      if (!(b->GetPixelRGB(x, y) == bg)) return false;
  return true;
}

using Rows = std::vector<std::pair<QString, QString>>;

// A catalogue table, its data source and a view bound to ImagePath.
struct ViewFixture {
  // NewFolder numbers each folder with a process-wide counter, so every fixture gets its own
  // folder and tests never share picture files.
  QString folder = lxtest::NewFolder(QStringLiteral("dbview"));
  TDBTable table;
  TDBDataSource source;
  TLumirexDBView view;
  // unable counts OnUnableToLoadImage calls and before counts OnBeforeLoadImage calls; tests reset
  // unable just before the step they measure.
  int unable = 0, before = 0;

  explicit ViewFixture(const std::vector<std::pair<QString, QString>>& rows,
                       const QString& type = QStringLiteral("TEXT")) {
    // The table file and its rows exist before the table component is pointed at it; type lets the
    // blob test declare ImagePath as BLOB instead of TEXT.
    lxtest::MakeTitles(folder, rows, type);
    table.SetDatabaseName(folder);
    table.SetTableName("titles.db");
    source.SetAutoEdit(false);
    source.SetDataSet(&table);
    // 174 x 125 is the same view size the grid test and the demo form use.
    view.resize(174, 125);
    // This is the background colour that IsCleared expects in every pixel of a container after a
    // failed load.
    view.SetBackground(0x00C0C0C0);
    view.SetDataField("ImagePath");
    view.SetDataSource(&source);
    // With the folder plus a slash as prefix, the ImagePath values are names relative to the
    // folder, such as "red.bmp".
    view.SetPathPrefix(folder + "/");
    // The lambdas capture this, so the counters they bump belong to this fixture object; the
    // fixture is built in place and never copied.
    view.OnUnableToLoadImage = [this](TLumirexDBView*, TDBField*) { ++unable; };
    view.OnBeforeLoadImage = [this](TLumirexDBView*, TDBField*) { ++before; };
  }
  QString Path(const QString& name) const { return folder + "/" + name; }
  // ASSERT_TRUE inside a helper returns only from Write, not from the calling test, so a failed
  // write shows as a failure but the test goes on.
  void Write(const QString& name, TLXBitmap& bmp, int32_t type) {
    ASSERT_TRUE(lxtest::WriteFile(Path(name), Encode(bmp, type)));
  }
};

// Formats the library writes, bitmaps first when available: the tests store
// pictures in the first and change them into the second.
struct TFmt {
  // Both default to unknown; only entries from the list in Writable() are ever used.
  TDataFieldImageFormat format = ifUnknown;
  int32_t type = lxfUnknown;
};
// Built once per process, on first use, by trying each codec with CanWrite; the order decides
// which formats the tests take as base and other.
const std::vector<TFmt>& Writable() {
  static const std::vector<TFmt> list = [] {
    std::vector<TFmt> v;
    // Pairs each view format with its library file type. If BMP and PNG both write, base is BMP
    // and other is PNG; if BMP cannot write, PNG becomes base.
    for (TFmt o : {TFmt{ifBitmap, lxfBMP}, TFmt{ifPNG, lxfPNG}, TFmt{ifPXM, lxfPXM}, TFmt{ifTGA, lxfTGA},
                   TFmt{ifPCX, lxfPCX}, TFmt{ifGIF, lxfGIF}})
      if (lxtest::CanWrite(o.type)) v.push_back(o);
    return v;
  }();
  return list;
}

// Skips unless at least n codecs write, then declares base as the first writable format and other
// as the second, or the first again when n is 1. The void casts keep unused-variable warnings
// quiet. The macro declares locals, so it belongs at the top of a test body.
#define REQUIRE_FORMATS(n)                                                        \
  if (Writable().size() < (n)) GTEST_SKIP() << "not enough codecs can write yet"; \
  const TFmt base = Writable()[0];                                                 \
  const TFmt other = Writable()[(n) > 1 ? 1 : 0];                                  \
  (void)base;                                                                      \
  (void)other

}  // namespace

// Checks FormatToFileType for every view format, including a value with 128 added to ifJpeg, which
// the test expects to map to JPEG as well.
TEST(DBViewFormats, MappingTablesBothWays) {
  const struct {
    int format;
    int32_t type;
  } cases[] = {{ifBitmap, lxfBMP}, {ifJpeg, lxfJPEG}, {ifGIF, lxfGIF},     {ifPCX, lxfPCX},
               {ifTIFF, lxfTIFF},  {ifTIFFwAnnot, lxfTIFF}, {ifPNG, lxfPNG}, {ifTGA, lxfTGA},
               {ifPXM, lxfPXM},    {ifICO, lxfICO},   {ifJP2, lxfJP2},     {ifJ2K, lxfJ2K},
               {ifWBMP, lxfWBMP},  {ifUnknown, lxfUnknown}, {128 + ifJpeg, lxfJPEG}};
  for (const auto& c : cases) EXPECT_EQ(FormatToFileType(c.format), c.type) << c.format;
  // Two view formats share lxfTIFF, so the reverse mapping can give only one of them, and it gives
  // ifTIFF.
  EXPECT_EQ(FileTypeToFormat(lxfTIFF), ifTIFF);  // annotated TIFF reads back as TIFF
  EXPECT_EQ(FileTypeToFormat(lxfPNG), ifPNG);
  EXPECT_EQ(FileTypeToFormat(lxfWBMP), ifWBMP);
  // File types with no view format, and the out-of-range 99, all map back to ifUnknown.
  for (int32_t t : std::initializer_list<int32_t>{lxfUnknown, lxfCUR, lxfWMF, lxfEMF, lxfAVI, lxfPS, lxfDCX, 99})
    EXPECT_EQ(FileTypeToFormat(t), ifUnknown) << t;
}

TEST(DBView, FileFieldLoadsDetectsAndReportsWhatItCannotShow) {
  REQUIRE_FORMATS(1);
  // Besides the one readable picture, the rows name a missing file, an empty name, a truncated
  // file, a text file and a folder.
  ViewFixture f({{"red", "red.bmp"},
                 {"missing", "nothere.bmp"},
                 {"empty", ""},
                 {"corrupt", "corrupt.bmp"},
                 {"unknown", "notes.txt"},
                 {"folder", "sub"}});
  auto red = SolidPicture(30, 20, 200, 0, 0);
  f.Write("red.bmp", *red, base.type);
  QByteArray bmp = Encode(*red, base.type);
  // The first 40 bytes of a valid encoding keep the file signature but drop the pixel data, so the
  // picture cannot be decoded.
  lxtest::WriteFile(f.Path("corrupt.bmp"), bmp.left(40));
  lxtest::WriteFile(f.Path("notes.txt"), "just some words, not a picture");
  QDir().mkpath(f.Path("sub"));

  // Opening shows the first record, so one load is announced (before is 1) and none fails.
  f.table.Open();
  // A width of 30 shows the container took the stored picture's size rather than the view's 174.
  EXPECT_EQ(f.view.ImageContainer()->Width(), 30);
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 5, 5, 200, 0, 0));
  EXPECT_EQ(f.view.DetectStoredFormat(), base.format);
  EXPECT_FALSE(f.view.PictureModified());
  EXPECT_EQ(f.unable, 0);
  EXPECT_EQ(f.before, 1);

  // Record 0 is the readable one, so the loop starts at 1; every later record is expected to fail
  // exactly once and leave a cleared container.
  for (int i = 1; i < f.table.RecordCount(); ++i) {
    f.unable = 0;
    EXPECT_NO_THROW(f.table.Next());
    EXPECT_EQ(f.unable, 1) << i;
    EXPECT_TRUE(IsCleared(f.view)) << i;
    // A truncated file still shows its signature.
    if (f.table.FieldByName("Title")->AsString() != "corrupt") EXPECT_EQ(f.view.DetectStoredFormat(), ifUnknown) << i;
    EXPECT_FALSE(f.view.PictureModified()) << i;
  }

  // Posting an unchanged picture writes nothing.
  f.table.SetRecordIndex(3);
  f.table.Edit();
  f.table.Post();  // the cleared view of a corrupt file is not written over it
  EXPECT_EQ(lxtest::ReadFile(f.Path("corrupt.bmp")), bmp.left(40));
  // The three files are red.bmp, corrupt.bmp and notes.txt; "sub" is a folder, which QDir::Files
  // does not count.
  EXPECT_EQ(QDir(f.folder).entryList(QDir::Files).size(), 4);  // titles.db and the three files
}

TEST(DBView, FormatChangeWhileEditingRewritesThePictureUnderItsNewExtension) {
  REQUIRE_FORMATS(2);
  ViewFixture f({{"red", "red.bmp"}, {"blank", ""}, {"same", "red.bmp"}});
  auto red = SolidPicture(30, 20, 200, 0, 0);
  f.Write("red.bmp", *red, base.type);
  const QByteArray bytes = lxtest::ReadFile(f.Path("red.bmp"));
  f.table.Open();
  // Only a format other than the stored one is a change.
  EXPECT_EQ(f.view.RecordFormat(), base.format);
  // Setting the stored format is no change. Switching to another format and back clears the flag
  // again, so PictureModified compares against the stored format rather than remembering every
  // set.
  f.view.SetDataFieldImageFormat(base.format);
  EXPECT_FALSE(f.view.PictureModified());
  f.view.SetDataFieldImageFormat(other.format);
  EXPECT_TRUE(f.view.PictureModified());
  f.view.SetDataFieldImageFormat(base.format);
  EXPECT_FALSE(f.view.PictureModified());
  f.table.Edit();
  f.table.Post();
  // Posting with no real change leaves the file byte for byte as it was.
  EXPECT_EQ(lxtest::ReadFile(f.Path("red.bmp")), bytes);

  // Posted in another format: a new file under the same stem, the record
  // renamed with it; the old file stays while another record names it.
  f.table.Edit();
  f.view.SetDataFieldImageFormat(other.format);
  f.table.Post();
  // For example, when other is PNG the record becomes "red." plus the PNG extension, under the
  // same stem.
  const QString renamed = "red." + FormatExtension(other.format);
  EXPECT_EQ(f.table.FieldByName("ImagePath")->AsString(), renamed);
  EXPECT_EQ(f.view.DetectStoredFormat(), other.format);
  EXPECT_EQ(f.view.RecordFormat(), other.format);
  EXPECT_FALSE(f.view.PictureModified());
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 5, 5, 200, 0, 0));  // reloaded from the new file
  // red.bmp stays because record 2 ("same") still names it.
  EXPECT_EQ(lxtest::ReadFile(f.Path("red.bmp")), bytes);
  // Reads through a separate connection, so this checks what reached the database file, not just
  // the table component's buffer.
  const auto rows = lxtest::SqlRows(f.Path("titles.db"), "SELECT ImagePath FROM titles ORDER BY rowid");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], renamed);
  EXPECT_EQ(rows[2][0], "red.bmp");

  // The last record naming it: the old file goes once the record is stored;
  // a name already taken gets a number.
  f.table.Last();
  f.table.Edit();
  // A format set before the record was shown is not a change of this record.
  EXPECT_FALSE(f.view.PictureModified());
  f.view.SetDataFieldImageFormat(base.format);
  f.view.SetDataFieldImageFormat(other.format);
  f.table.Post();
  // The stem's name with the new extension is taken by record 0's file, so "-2" is added to the
  // stem, as in red-2 plus the extension.
  EXPECT_EQ(f.table.FieldByName("ImagePath")->AsString(), "red-2." + FormatExtension(other.format));
  EXPECT_FALSE(QFile::exists(f.Path("red.bmp")));
  EXPECT_TRUE(QFile::exists(f.Path(renamed)));

  // An empty name writes no file: the record holds no picture.
  f.table.SetRecordIndex(1);
  f.table.Edit();
  f.view.SetDataFieldImageFormat(base.format);
  f.table.Post();
  // Three files remain: titles.db, record 0's renamed file and the "-2" file.
  EXPECT_EQ(QDir(f.folder).entryList(QDir::Files).size(), 3);
}

// A post the database refuses leaves the old file and the old name; nothing
// of the new file remains, and posting again writes it.
TEST(DBView, RefusedPostKeepsTheOldFileAndName) {
  REQUIRE_FORMATS(2);
  ViewFixture f(Rows{{"red", "red.bmp"}});
  auto red = SolidPicture(30, 20, 200, 0, 0);
  f.Write("red.bmp", *red, base.type);
  const QByteArray bytes = lxtest::ReadFile(f.Path("red.bmp"));
  f.table.Open();
  // The trigger is created through a separate connection after Open, so it takes effect only when
  // Post runs the UPDATE.
  lxtest::SqlExec(f.Path("titles.db"), "CREATE TRIGGER frozen BEFORE UPDATE ON titles "
                                       "BEGIN SELECT RAISE(ABORT, 'catalogue is frozen'); END");
  f.table.Edit();
  f.view.SetDataFieldImageFormat(other.format);
  // A refused Post throws, and the table stays in Edit with the old name.
  EXPECT_THROW(f.table.Post(), std::exception);
  EXPECT_EQ(f.table.State(), TDBState::Edit);
  EXPECT_EQ(f.table.FieldByName("ImagePath")->AsString(), "red.bmp");
  EXPECT_EQ(lxtest::ReadFile(f.Path("red.bmp")), bytes);
  // QDir::Hidden is included so that any leftover dot file from a half-done write would show up in
  // the list.
  EXPECT_EQ(QDir(f.folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"red.bmp", "titles.db"}));
  // The change is still pending, so the Post after the trigger is dropped writes it.
  EXPECT_TRUE(f.view.PictureModified());
  lxtest::SqlExec(f.Path("titles.db"), "DROP TRIGGER frozen");
  f.table.Post();
  EXPECT_EQ(f.table.FieldByName("ImagePath")->AsString(), "red." + FormatExtension(other.format));
  EXPECT_FALSE(QFile::exists(f.Path("red.bmp")));
  EXPECT_EQ(f.view.DetectStoredFormat(), other.format);
}

TEST(DBView, AnUnreadablePictureIsNeverReplacedByThePlaceholder) {
  REQUIRE_FORMATS(2);
  ViewFixture f({{"corrupt", "corrupt.bmp"}, {"missing", "gone.bmp"}, {"red", "red.bmp"}});
  auto red = SolidPicture(30, 20, 200, 0, 0);
  f.Write("red.bmp", *red, base.type);
  const QByteArray broken = Encode(*red, base.type).left(40);
  ASSERT_TRUE(lxtest::WriteFile(f.Path("corrupt.bmp"), broken));
  f.table.Open();
  // The first record's file is truncated, so nothing is loaded and the view holds no picture.
  EXPECT_TRUE(IsCleared(f.view));
  EXPECT_FALSE(f.view.HoldsPicture());
  // "Put as" another format, then post: the blank placeholder is not written.
  f.table.Edit();
  // Another format on a record with no loaded picture; Post succeeds without writing the cleared
  // container over the file.
  f.view.SetDataFieldImageFormat(other.format);
  EXPECT_NO_THROW(f.table.Post());
  EXPECT_EQ(lxtest::ReadFile(f.Path("corrupt.bmp")), broken);
  // Nor is a picture created for a name whose file is missing.
  f.table.Next();
  f.table.Edit();
  f.view.SetDataFieldImageFormat(base.format);
  EXPECT_NO_THROW(f.table.Post());
  // Record 1 names a missing file, and Post does not create it.
  EXPECT_FALSE(QFile::exists(f.Path("gone.bmp")));
  // A loaded picture stays writable in another format.
  f.table.Next();
  // Record 2 loaded its file, so it holds a picture.
  EXPECT_TRUE(f.view.HoldsPicture());
  f.table.First();
  // A picture the user puts in is written over the unreadable one.
  f.table.Edit();
  // Loading through the view's IO companion during Edit puts a picture into the view, which is
  // then counted as a picture to write.
  ASSERT_TRUE(f.view.IOCompanion()->LoadFromFile(f.Path("red.bmp").toStdString()));
  EXPECT_TRUE(f.view.HoldsPicture());
  f.view.SetDataFieldImageFormat(other.format);
  EXPECT_NO_THROW(f.table.Post());
  // The unreadable file is replaced under the same stem with the new extension, and corrupt.bmp is
  // removed.
  const QString renamed = "corrupt." + FormatExtension(other.format);
  EXPECT_EQ(f.table.FieldByName("ImagePath")->AsString(), renamed);
  EXPECT_FALSE(QFile::exists(f.Path("corrupt.bmp")));
  // A separate reader checks the new file's type and a pixel, independent of the view.
  TLumirexIO back;
  ASSERT_TRUE(back.LoadFromFile(f.Path(renamed).toStdString()));
  EXPECT_EQ(back.Params().FileType, other.type);
  EXPECT_TRUE(IsColour(back.Bitmap(), 5, 5, 200, 0, 0));
}

TEST(DBView, DoubleClickReloadsOnlyAnUnchangedPicture) {
  REQUIRE_FORMATS(1);
  ViewFixture f(Rows{{"red", "red.bmp"}});
  auto red = SolidPicture(30, 20, 200, 0, 0);
  f.Write("red.bmp", *red, base.type);
  f.table.Open();
  TLXBitmap* b = f.view.ImageContainer();
  // Pixels changed behind the view's back: a double-click shows the record again.
  b->Pixels24(5, 5) = TRGB{0, 255, 0};
  // (20, 20) lies inside the viewport; the double-click loads the record's picture again and drops
  // the untold change.
  QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 5, 5, 200, 0, 0));
  // An announced change is kept.
  f.table.Edit();
  f.view.ImageContainer()->Pixels24(5, 5) = TRGB{0, 255, 0};
  // ImageChange announces the edit, so the next double-click keeps the green pixel.
  f.view.ImageChange();
  QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 5, 5, 0, 255, 0));
  // Cancel drops the change and shows the stored picture again.
  f.table.Cancel();
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 5, 5, 200, 0, 0));
}

TEST(DBView, AutoDisplayOffLoadsNothing) {
  REQUIRE_FORMATS(1);
  ViewFixture f({{"red", "red.bmp"}, {"red2", "red.bmp"}});
  auto red = SolidPicture(30, 20, 200, 0, 0);
  f.Write("red.bmp", *red, base.type);
  // Set before Open, so neither Open nor Next loads anything and the before counter stays 0.
  f.view.SetAutoDisplay(false);
  f.table.Open();
  f.table.Next();
  EXPECT_EQ(f.before, 0);
  EXPECT_TRUE(IsCleared(f.view));
  EXPECT_EQ(f.view.DetectStoredFormat(), ifUnknown);
  // Record 1 ("red2") names the same red.bmp, so the red picture appears as soon as auto display
  // is turned back on.
  f.view.SetAutoDisplay(true);  // loads at once
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 5, 5, 200, 0, 0));
}

TEST(DBView, BlobFieldsWithAndWithoutTheGraphicHeader) {
  REQUIRE_FORMATS(2);
  // The header wraps a BMP encoding, so only a build whose first writable format is the bitmap
  // runs this test.
  if (base.format != ifBitmap) GTEST_SKIP() << "the graphic-field header holds a bitmap: BMP codec needed";
  ViewFixture f({{"header", ""}, {"plain", ""}, {"garbage", ""}, {"empty", ""}}, QStringLiteral("BLOB"));
  auto blue = SolidPicture(16, 12, 0, 0, 220);
  const QByteArray bmp = Encode(*blue, lxfBMP);
  // The blob is four fixed bytes, then the BMP length as a 4-byte host-order integer, then the BMP
  // itself; a BMP of N bytes gives a blob of N + 8.
  QByteArray withHeader("\x01\x00\x00\x01", 4);
  const quint32 len = quint32(bmp.size());
  withHeader.append(reinterpret_cast<const char*>(&len), 4);
  withHeader.append(bmp);
  f.table.Open();
  TDBField* field = f.table.FieldByName("ImagePath");
  // Four blobs in record order: headed, plain BMP, 19 bytes that are no picture, and empty.
  const QByteArray blobs[] = {withHeader, bmp, QByteArray("\x00\x01garbage bytes here", 19), QByteArray()};
  for (int i = 0; i < 4; ++i) {
    f.table.SetRecordIndex(i);
    f.table.Edit();
    field->SetAsBytes(blobs[i]);
    f.table.Post();
  }

  // unable is reset here so that only failures from this walk over the records are counted.
  f.unable = 0;
  f.table.First();
  EXPECT_EQ(f.view.ImageContainer()->Width(), 16);
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 3, 3, 0, 0, 220));
  EXPECT_EQ(f.view.DetectStoredFormat(), ifUnknown);  // the header hides the signature
  f.table.Next();
  EXPECT_EQ(f.view.DetectStoredFormat(), ifBitmap);
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 3, 3, 0, 0, 220));
  EXPECT_EQ(f.unable, 0);
  f.table.Next();
  // The garbage blob fails once and the empty blob once more, for a count of 2.
  EXPECT_EQ(f.unable, 1);
  EXPECT_TRUE(IsCleared(f.view));
  f.table.Next();
  EXPECT_EQ(f.unable, 2);

  // Writing: through a memory stream and through the blob stream.
  for (bool memory : {true, false}) {
    // The same write-and-read check runs once through a memory stream and once through the blob
    // stream.
    f.view.SetUseMemoryStream(memory);
    f.table.SetRecordIndex(0);
    f.table.Edit();
    f.view.SetDataFieldImageFormat(other.format);
    f.table.Post();
    // "BM" is the start of a BMP encoding, so its absence means the other format was written.
    EXPECT_FALSE(field->AsBytes().startsWith("BM")) << memory;
    EXPECT_EQ(f.view.DetectStoredFormat(), other.format);
    EXPECT_TRUE(IsColour(f.view.ImageContainer(), 3, 3, 0, 0, 220));
    f.table.Edit();
    f.view.SetDataFieldImageFormat(ifBitmap);
    f.table.Post();
    EXPECT_TRUE(field->AsBytes().startsWith("BM")) << memory;
  }
}

TEST(DBView, NamesOutsideTheFolderAreNeitherReadNorWritten) {
  REQUIRE_FORMATS(1);
  const QString outside = lxtest::NewFolder(QStringLiteral("outside"));
  auto green = SolidPicture(10, 10, 0, 200, 0);
  const QByteArray bmp = Encode(*green, base.type);
  ASSERT_TRUE(lxtest::WriteFile(outside + "/victim.bmp", bmp));
  // The first five rows leave the folder by an absolute path, by "..", through a file link,
  // through a folder link, and with a new file outside. The last row passes through "sub/.." but
  // stays inside.
  ViewFixture f({{"abs", outside + "/victim.bmp"},
                 {"up", "../" + QFileInfo(outside).fileName() + "/victim.bmp"},
                 {"link", "link.bmp"},
                 {"linkdir", "linkdir/victim.bmp"},
                 {"new", "../" + QFileInfo(outside).fileName() + "/created.bmp"},
                 {"inside", "sub/../ok.bmp"}});
  ASSERT_TRUE(QFile::link(outside + "/victim.bmp", f.Path("link.bmp")));
  ASSERT_TRUE(QFile::link(outside, f.Path("linkdir")));
  lxtest::WriteFile(f.Path("ok.bmp"), bmp);
  QDir().mkpath(f.Path("sub"));

  f.table.Open();
  // Only the five refused names are looped over; the allowed one is checked after the loop.
  for (int i = 0; i < 5; ++i) {
    f.table.SetRecordIndex(i);
    // PictureFileName gives an empty string for every name it refuses.
    EXPECT_EQ(f.view.PictureFileName(f.table.FieldByName("ImagePath")->AsString()), QString()) << i;
    f.unable = 0;
    f.table.Edit();  // reloads: refused again
    EXPECT_EQ(f.unable, 1) << i;
    EXPECT_TRUE(IsCleared(f.view)) << i;
    EXPECT_EQ(f.view.DetectStoredFormat(), ifUnknown) << i;
    // A format change is set so that Post has something to write; it must neither throw nor touch
    // the outside files.
    f.view.SetDataFieldImageFormat(base.format);
    EXPECT_NO_THROW(f.table.Post()) << i;
  }
  EXPECT_EQ(lxtest::ReadFile(outside + "/victim.bmp"), bmp);
  EXPECT_FALSE(QFile::exists(outside + "/created.bmp"));
  // A name with an embedded NUL character is refused as well.
  EXPECT_EQ(f.view.PictureFileName(QStringLiteral("ok.bmp") + QChar(0) + QStringLiteral("x")), QString());
  EXPECT_EQ(f.view.PictureFileName(QStringLiteral("ok.bmp")), f.Path("ok.bmp"));
  // A name that only passes through a subfolder stays allowed.
  f.table.Last();
  EXPECT_EQ(f.view.DetectStoredFormat(), base.format);
  EXPECT_TRUE(IsColour(f.view.ImageContainer(), 5, 5, 0, 200, 0));
}

// Names that pass the text checks but reach outside through a symbolic link
// when opened raw: a link to a folder followed by "..", a dangling link, a
// link inside the folder. The file opened (or written) is the cleaned path
// beneath the folder, never through a link.
TEST(DBView, SymbolicLinksAreNotFollowedOnReadOrPost) {
  REQUIRE_FORMATS(1);
  const QString outside = lxtest::NewFolder(QStringLiteral("outside-links"));
  // above is the parent of both test folders, since NewFolder puts them side by side.
  // "linkdir/../" followed through the link lands there, while cleaning the text first gives the
  // folder itself, where no such file exists.
  const QString above = QFileInfo(outside).absolutePath();
  const QString secretName = QStringLiteral("secret-%1.bmp").arg(QFileInfo(outside).fileName());
  auto green = SolidPicture(10, 10, 0, 200, 0);
  const QByteArray bmp = Encode(*green, base.type);
  ASSERT_TRUE(lxtest::WriteFile(above + "/" + secretName, bmp));
  ViewFixture f({{"dotdot", "linkdir/../" + secretName},
                 {"dangling", "dangling.bmp"},
                 {"inner", "innerlink/ok.bmp"}});
  ASSERT_TRUE(QFile::link(outside, f.Path("linkdir")));
  // The link points at a file that does not exist yet, so writing through it would create
  // created.bmp outside.
  ASSERT_TRUE(QFile::link(outside + "/created.bmp", f.Path("dangling.bmp")));
  QDir().mkpath(f.Path("sub"));
  lxtest::WriteFile(f.Path("sub/ok.bmp"), bmp);
  // This link stays inside the folder, yet the test still expects it to be refused.
  ASSERT_TRUE(QFile::link(f.Path("sub"), f.Path("innerlink")));

  f.table.Open();
  for (int i = 0; i < 3; ++i) {
    f.table.SetRecordIndex(i);
    f.unable = 0;
    f.table.Edit();
    EXPECT_EQ(f.unable, 1) << i;
    EXPECT_TRUE(IsCleared(f.view)) << i;
    EXPECT_EQ(f.view.DetectStoredFormat(), ifUnknown) << i;
    f.view.SetDataFieldImageFormat(base.format);
    // Post may refuse with ELXException; the record is then cancelled so the next record can be
    // edited.
    try {
      f.table.Post();
    } catch (const ELXException&) {
      f.table.Cancel();  // refused: the record stays as it was
    }
  }
  EXPECT_EQ(lxtest::ReadFile(above + "/" + secretName), bmp);
  EXPECT_FALSE(QFile::exists(outside + "/created.bmp"));
  // The dangling link is still a link afterwards, not replaced by a file.
  EXPECT_TRUE(QFileInfo(f.Path("dangling.bmp")).isSymLink());
  EXPECT_EQ(lxtest::ReadFile(f.Path("sub/ok.bmp")), bmp);
  // The secret file sits outside this test's folder, so it is removed here.
  QFile::remove(above + "/" + secretName);
}

TEST(DBView, GridPanelsShowTheirOwnRecordsAndKeepTheCurrentContainer) {
  REQUIRE_FORMATS(1);
  const QString folder = lxtest::NewFolder(QStringLiteral("dbgrid"));
  // One colour per record, as red, green and blue.
  const uint8_t colours[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}};
  std::vector<std::pair<QString, QString>> rows;
  for (int i = 0; i < 4; ++i) {
    auto pic = SolidPicture(40, 30, colours[i][0], colours[i][1], colours[i][2]);
    const QString name = QStringLiteral("p%1.bmp").arg(i);
    ASSERT_TRUE(lxtest::WriteFile(folder + "/" + name, Encode(*pic, base.type)));
    // Title and ImagePath both hold the file name p0.bmp to p3.bmp.
    rows.push_back({name, name});
  }
  lxtest::MakeTitles(folder, rows);
  TDBTable table;
  table.SetDatabaseName(folder);
  table.SetTableName("titles.db");
  TDBDataSource source;
  source.SetAutoEdit(false);
  source.SetDataSet(&table);
  TDBCtrlGrid grid;
  grid.resize(638, 279);
  // A 2 x 2 grid of 310 x 139 panels, the sizes the demo form also uses.
  grid.SetGridSize(2, 2, 310, 139);
  grid.SetDataSource(&source);
  // The view is placed on the grid's panel, so the grid paints it once for each record.
  auto* view = new TLumirexDBView(grid.Panel());
  view->setGeometry(128, 6, 174, 125);
  view->setFrameShape(QFrame::NoFrame);
  view->SetAutoFit(true);
  view->SetDataField("ImagePath");
  view->SetDataSource(&source);
  view->SetPathPrefix(folder + "/");
  // The test expects the view to find that it sits in a control grid.
  EXPECT_TRUE(view->IsInDBCtrlGrid());
  table.Open();
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

  const QImage shot = grid.grab().toImage();
  for (int i = 0; i < 4; ++i) {
    const QRect r = grid.PanelRect(i);
    // 87 and 62 are half of the view's 174 x 125, so the sample is the middle of the view in panel
    // i; with AutoFit the 40 x 30 picture covers that point.
    const QColor c = shot.pixelColor(r.left() + 128 + 87, r.top() + 6 + 62);
    EXPECT_EQ(c, QColor(colours[i][0], colours[i][1], colours[i][2])) << "panel " << i;
  }
  // After every panel is painted, the view's own container and the table are still on record 0.
  TLXBitmap* own = view->ImageContainer();
  EXPECT_EQ(own->Width(), 40);
  EXPECT_TRUE(IsColour(own, 5, 5, 200, 0, 0));
  EXPECT_FALSE(view->PictureModified());
  EXPECT_EQ(table.RecordIndex(), 0);
}

TEST(DBView, AnnotatedTiffIsWrittenAsAPlainTiff) {
  REQUIRE_FORMATS(1);
  if (!lxtest::CanWrite(lxfTIFF)) GTEST_SKIP() << "TIFF codec not available yet";
  ViewFixture f(Rows{{"pic", "pic.tif"}});
  auto pic = SolidPicture(30, 20, 0, 120, 240);
  f.Write("pic.tif", *pic, base.type);
  f.table.Open();
  f.table.Edit();
  // Post asks for the annotated TIFF format, but the stored file is detected as plain TIFF, and
  // tiffinfo must read its size.
  f.view.SetDataFieldImageFormat(ifTIFFwAnnot);
  f.table.Post();
  EXPECT_EQ(f.view.DetectStoredFormat(), ifTIFF);
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffinfo"));
  std::string out;
  EXPECT_EQ(lxtest::Run("/usr/bin/tiffinfo '" + f.Path("pic.tif").toStdString() + "'", &out), 0) << out;
  EXPECT_NE(out.find("Image Width: 30 Image Length: 20"), std::string::npos) << out;
}
