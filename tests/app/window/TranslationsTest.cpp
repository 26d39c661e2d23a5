// The window in Korean: the build tree's .qm file is found beside the program's bin folder and
// changes the window's own texts, while the design's Korean messages stay exactly as they are,
// with the path and the reason beside them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPushButton>

#include <string>

#include "app/window/Translations.h"
#include "app/window/_fmMain.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

class Translated : public WindowFixture {};

TEST_F(Translated, KoreanTextsAndTheDesignsMessagesAsTheyAre) {
  EXPECT_EQ(Form->btStart->text().toStdString(), "Start") << "English needs no translation";
  ASSERT_TRUE(QFileInfo(TranslationsFolder() + "/vistrel_ko.qm").isFile()) << TranslationsFolder().toStdString();
  ASSERT_TRUE(InstallTranslations("ko_KR"));
  TKovantaSettings S;
  S.CreateError = 1;
  Prepare(S);
  EXPECT_EQ(Form->btStart->text().toStdString(), "시작");
  EXPECT_EQ(Form->btStop->text().toStdString(), "정지");
  EXPECT_EQ(Form->cbAudio->currentText().toStdString(), "기본 입력");
  EXPECT_EQ(Form->cbSource->currentText().toStdString(), "영역 640 x 480");
  EXPECT_EQ(Form->cbQuality->currentText().toStdString(), "비트레이트");
  EXPECT_EQ(Form->cbFormat->currentText().toStdString(), "AVI");
  EXPECT_EQ(Form->OutputFileFilter().toStdString(), "AVI 파일 (*.avi)");
  Form->btStartClick(Form.get());
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Msg, "파일 생성 중 에러 발생!") << "the same in every language";
  EXPECT_NE(Dialogs[0].Detail.find("Test.avi: "), std::string::npos) << Dialogs[0].Detail;
}

}  // namespace
