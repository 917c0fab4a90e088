// The two looks measured from their colours and from what the style draws: outlines and focus rings that
// stand out from their backgrounds, a mixed check box with a mark of its own, the accent-filled primary
// button, and controls of one height.

#include "shared/switch.h"
#include "shared/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {

// The colours found in a widget's picture, counted.
QHash<QRgb, int> colours(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++found[image.pixel(x, y)];
    }
    return found;
}

QColor mostCommon(const QHash<QRgb, int> &found, const QColor &except)
{
    QRgb best = 0;
    int count = -1;
    for (auto it = found.begin(); it != found.end(); ++it) {
        if (it.value() > count && QColor(it.key()) != except) {
            best = it.key();
            count = it.value();
        }
    }
    return QColor(best);
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contrastRatioFollowsTheDefinition_data();
    void contrastRatioFollowsTheDefinition();
    void outlinesStandOut_data();
    void outlinesStandOut();
    void checkBoxStatesLookApart_data();
    void checkBoxStatesLookApart();
    void primaryButtonIsFilledWithTheAccent();
    void controlsHaveOneHeight();
};

void TestTheme::contrastRatioFollowsTheDefinition_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same") << QColor(0x77, 0x77, 0x77) << QColor(0x77, 0x77, 0x77) << 1.0;
    // #767676 is the lightest grey with 4.5:1 on white.
    QTest::newRow("grey on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(0x76, 0x76, 0x76) << 4.54;
}

void TestTheme::contrastRatioFollowsTheDefinition()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    QVERIFY2(qAbs(Theme::contrastRatio(a, b) - ratio) < 0.01,
             qPrintable(QString::number(Theme::contrastRatio(a, b))));
}

void TestTheme::outlinesStandOut_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("foreground");
    QTest::addColumn<int>("role");
    // Field borders, boxes and radio buttons share one outline; the focus ring and a ticked box are the
    // accent; the tick is the accent's text colour on the accent.
    for (const bool dark : {true, false}) {
        const char *look = dark ? "dark" : "light";
        for (const auto &[name, role] :
             {std::pair{"window", QPalette::Window}, std::pair{"base", QPalette::Base},
              std::pair{"button", QPalette::Button}}) {
            QTest::addRow("%s outline on %s", look, name) << dark << "outline" << int(role);
            QTest::addRow("%s focus ring on %s", look, name) << dark << "focus" << int(role);
        }
        QTest::addRow("%s tick on accent", look) << dark << "tick" << int(QPalette::Highlight);
    }
}

void TestTheme::outlinesStandOut()
{
    QFETCH(bool, dark);
    QFETCH(QString, foreground);
    QFETCH(int, role);
    const QPalette palette = Theme::palette(dark);
    const QColor background = palette.color(QPalette::Active, QPalette::ColorRole(role));
    const QColor colour = foreground == QLatin1String("outline") ? Theme::controlBorder(palette)
                          : foreground == QLatin1String("focus") ? Theme::focusRing(palette)
                                                                 : palette.color(QPalette::HighlightedText);
    const double ratio = Theme::contrastRatio(colour, background);
    QVERIFY2(
        ratio >= Theme::kMinimumControlContrast,
        qPrintable(
            QStringLiteral("%1 on %2: %3:1").arg(colour.name(), background.name()).arg(ratio, 0, 'f', 2)));
}

void TestTheme::checkBoxStatesLookApart_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << true;
    QTest::newRow("light") << false;
}

// The mixed state has its own mark: neither the ticked box, nor an empty one, nor a disabled one.
void TestTheme::checkBoxStatesLookApart()
{
    QFETCH(bool, dark);
    Theme::apply(dark);
    const QPalette palette = Theme::palette(dark);
    QCheckBox unticked, ticked, mixed, disabled;
    for (QCheckBox *box : {&unticked, &ticked, &mixed, &disabled}) {
        box->setTristate(true);
        box->resize(box->sizeHint());
    }
    ticked.setCheckState(Qt::Checked);
    mixed.setCheckState(Qt::PartiallyChecked);
    disabled.setEnabled(false);
    const QImage images[] = {unticked.grab().toImage(), ticked.grab().toImage(), mixed.grab().toImage(),
                             disabled.grab().toImage()};
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j)
            QVERIFY2(images[i] != images[j],
                     qPrintable(QStringLiteral("states %1 and %2 look alike").arg(i).arg(j)));
    }
    // The mixed box is filled with the accent, like a ticked one: it reads as "some are chosen".
    QVERIFY(colours(&mixed).contains(Theme::accent(palette).rgb()));
    QVERIFY(!colours(&disabled).contains(Theme::accent(palette).rgb()));
    // An unticked box is drawn with the outline colour.
    QVERIFY(colours(&unticked).contains(Theme::controlBorder(palette).rgb()));
    QRadioButton radio;
    radio.resize(radio.sizeHint());
    QVERIFY(colours(&radio).contains(Theme::controlBorder(palette).rgb()));
    Theme::apply(false);
}

void TestTheme::primaryButtonIsFilledWithTheAccent()
{
    for (const bool dark : {false, true}) {
        Theme::apply(dark);
        const QPalette palette = Theme::palette(dark);
        QPushButton primary(QStringLiteral("Save Settings"));
        Theme::setPrimary(&primary);
        QPushButton quiet(QStringLiteral("Cancel"));
        primary.resize(primary.sizeHint());
        quiet.resize(quiet.sizeHint());
        QVERIFY(Theme::isPrimary(&primary));
        QVERIFY(!Theme::isPrimary(&quiet));
        QCOMPARE(mostCommon(colours(&primary), palette.color(QPalette::Window)), Theme::accent(palette));
        QVERIFY(!colours(&quiet).contains(Theme::accent(palette).rgb()));
    }
    Theme::apply(false);
}

void TestTheme::controlsHaveOneHeight()
{
    QLineEdit edit;
    QComboBox list;
    list.addItem(QStringLiteral("1 - Germany"));
    QPushButton button(QStringLiteral("Ping"));
    Switch toggle;
    toggle.setText(QStringLiteral("Save current miner configuration"));
    for (QWidget *widget : std::initializer_list<QWidget *>{&edit, &list, &button, &toggle}) {
        const int height = widget->sizeHint().height();
        QVERIFY2(height >= 32 && height <= 36,
                 qPrintable(QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
                            QString::number(height)));
    }
    // The switch is a check box underneath: it toggles like one.
    toggle.resize(toggle.sizeHint());
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(toggle.width() - 4, toggle.height() / 2));
    QVERIFY(toggle.isChecked());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::apply(false);
    TestTheme test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme.moc"
