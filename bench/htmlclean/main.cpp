// Times RemoveImageTags (load, clean, save) on a generated Word-style page of
// about 20 MB with 20,000 image tags and on one twice that size, and shows
// whether the time grows with the page alone.
//
// Usage: bench_htmlclean [--runs N] [--keep DIR]
//   --keep DIR  write the generated pages there and leave them

#include "engine/htmlparser.h"
#include "support/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The generator draws by index with a fixed seed, so adding, dropping or moving a word changes the
// generated pages and makes times hard to compare with earlier ones.
const char *const Words[] = {
    "the",      "quarterly", "report",   "shows",  "that",     "revenue",  "grew",    "in",
    "all",      "regions",   "while",    "costs",  "remained", "stable",   "and",     "our",
    "new",      "product",   "line",     "met",    "its",      "targets",  "despite", "a",
    "slower",   "market",    "overall",  "figure", "below",    "compares", "year",    "with",
    "previous", "period",    "customer", "survey", "results",  "were",     "positive"};

// Holds conditional comments and Office tags but neither an img nor a v:imagedata, so it belongs
// to the page before and after cleaning alike.
const char *const Header =
    "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"\r\n"
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r\n"
    "xmlns:w=\"urn:schemas-microsoft-com:office:word\"\r\n"
    "xmlns=\"http://www.w3.org/TR/REC-html40\">\r\n\r\n<head>\r\n"
    "<meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">\r\n"
    "<meta name=ProgId content=Word.Document>\r\n<title>Quarterly report</title>\r\n"
    "<!--[if gte mso 9]><xml>\r\n <o:DocumentProperties>\r\n  <o:Author>Finance</o:Author>\r\n"
    "  <o:Pages>412</o:Pages>\r\n </o:DocumentProperties>\r\n</xml><![endif]-->\r\n"
    "<style>\r\n<!--\r\n /* Style Definitions */\r\n p.MsoNormal, li.MsoNormal, div.MsoNormal\r\n"
    "\t{margin:0cm;\r\n\tmargin-bottom:.0001pt;\r\n\tfont-size:12.0pt;\r\n"
    "\tfont-family:\"Times New Roman\";}\r\n-->\r\n</style>\r\n"
    "<!--[if gte mso 9]><xml>\r\n <o:shapedefaults v:ext=\"edit\" spidmax=\"1026\"/>\r\n"
    "</xml><![endif]-->\r\n</head>\r\n\r\n<body lang=EN-US style='tab-interval:36.0pt'>\r\n\r\n"
    "<div class=Section1>\r\n\r\n";

const char *const Footer = "\r\n</div>\r\n\r\n</body>\r\n\r\n</html>\r\n";

// A page and what it must be once its image tags are gone.
struct Page {
    // The page as written to disk, and beside it the exact bytes expected after cleaning. Both
    // grow together through Add, which keeps them comparable byte for byte.
    QByteArray html;
    QByteArray cleaned;
    int imageTags = 0;

    void Add(const QByteArray &text) {
        html += text;
        cleaned += text;
    }
    // The tag goes into html alone. Line breaks and markup around it are added with Add, so the
    // cleaner must leave them in place.
    void AddImageTag(const QByteArray &tag) {
        html += tag;
        ++imageTags;
    }
};

// Text wrapped the way Word wraps it, at about 76 characters.
QByteArray Paragraph(QRandomGenerator &random, int length) {
    // The opening tag counts towards both the length and the first line's column.
    QByteArray text = "<p class=MsoNormal>";
    int column = int(text.size());
    // The length is a minimum in bytes, markup and line breaks included; the last word and the
    // closing tag go beyond it.
    while (text.size() < length) {
        QByteArray word = Words[random.bounded(int(std::size(Words)))];
        // About one word in 25 becomes bold, and about one in 40 of the others gets a language
        // span, so the scan meets tags that it must keep.
        if (random.bounded(25) == 0)
            word = "<b>" + word + "</b>";
        else if (random.bounded(40) == 0)
            word = "<span lang=DE style='mso-ansi-language:DE'>" + word + "</span>";
        // A line break takes the place of the space. At column 70 a word of 7 bytes would reach
        // 77, so it moves to the next line and the column becomes 7.
        if (column + word.size() > 76) {
            text += "\r\n";
            column = 0;
        } else {
            text += ' ';
            ++column;
        }
        text += word;
        column += int(word.size());
    }
    return text + "</p>\r\n\r\n";
}

// A picture as Word writes it: a VML shape for VML readers, an img otherwise.
void AddPicture(Page &page, int number) {
    // Picture 0 gets the id _x0000_i1025 and image 001, picture 1 gets _x0000_i1026 and image 003.
    // The shape and the img share both numbers.
    const QByteArray id = "_x0000_i" + QByteArray::number(1025 + number);
    const QByteArray image = QByteArray::number(number * 2 + 1).rightJustified(3, '0');
    page.Add("<p class=MsoNormal><span style='mso-no-proof:yes'><!--[if gte vml 1]><v:shape\r\n"
             " id=\"" +
             id + "\" type=\"#_x0000_t75\" style='width:300pt;height:200pt'>\r\n ");
    // This tag stands inside a conditional comment, so a cleaner that skips comments would fail
    // the check.
    page.AddImageTag("<v:imagedata src=\"report_files/image" + image + ".png\" o:title=\"chart " +
                     QByteArray::number(number) + "\"/>");
    page.Add("\r\n</v:shape><![endif]--><![if !vml]>");
    // The line break inside the tag makes sure that a tag running over two lines is removed whole.
    page.AddImageTag("<img width=400 height=267\r\nsrc=\"report_files/image" + image +
                     ".jpg\" v:shapes=\"" + id + "\">");
    page.Add("<![endif]></span></p>\r\n\r\n");
}

// Each picture brings two image tags, so the number asked for should be even: 20,000 tags make
// 10,000 pictures. Page::imageTags holds the number really written.
Page GeneratePage(int imageTags) {
    // The fixed seed gives the same page on every run, and the larger page starts with the same
    // content as the smaller one.
    QRandomGenerator random(4711);
    Page page;
    // Room for 2,200 bytes per picture: the three paragraphs take at least 1,750 and the picture's
    // markup comes on top. This avoids repeated regrowing of a buffer of many megabytes.
    page.html.reserve(imageTags * 1100);
    page.cleaned.reserve(imageTags * 1100);
    page.Add(Header);
    for (int picture = 0; picture < imageTags / 2; ++picture) {
        page.Add(Paragraph(random, 600));
        page.Add(Paragraph(random, 900));
        AddPicture(page, picture);
        page.Add(Paragraph(random, 250));
    }
    page.Add(Footer);
    return page;
}

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // A short write is as fatal as a failed open, since a cut page would spoil both the times and
    // the check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Sorts its own copy, so the caller's times stay in the order of the runs. For an even count it
// takes the mean of the middle two: 9, 3, 5, 4 gives 4.5. There must be at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString Join(const std::vector<double> &values) {
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 1);
    return parts.join(' ');
}

// One page size under test. The original is written once and only read afterwards; the work file
// is replaced for each run.
struct Case {
    QString label;
    QString original;
    QString work;
    Page page;
    std::vector<double> times;
    bool correct = true;
};

// One timed run on a fresh copy of the page.
double CleanOnce(Case &c, bool check) {
    // QFile::copy does not overwrite, so the last run's result has to go first.
    QFile::remove(c.work);
    if (!QFile::copy(c.original, c.work))
        qFatal("cannot copy %s", qPrintable(c.original));
    // Started after the copy and read before the check, so neither counts towards the time.
    QElapsedTimer timer;
    timer.start();
    RemoveImageTags(c.work);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (check && ReadFile(c.work) != c.page.cleaned)
        c.correct = false;
    return ms;
}

// Load, scan and save timed apart, once, to show where the time goes.
void ShowParts(const Case &c) {
    // Repeats the three steps with the parser itself, reading the original so that no earlier run
    // has removed its tags. Its times do not enter the medians.
    THtmlParser parser;
    QElapsedTimer timer;
    timer.start();
    parser.LoadFromFile(c.original);
    const double load = timer.nsecsElapsed() / 1e6;
    timer.restart();
    int removed = 0;
    while (parser.FindNextTag()) {
        // Tag names are compared in lower case, since HTML allows either.
        const QByteArray name = parser.TagName().toByteArray().toLower().trimmed();
        if (name == "img" || name == "v:imagedata") {
            parser.RemoveCurrentTag();
            ++removed;
        }
    }
    const double scan = timer.nsecsElapsed() / 1e6;
    timer.restart();
    parser.SaveToFile(c.work);
    const double save = timer.nsecsElapsed() / 1e6;
    std::printf(
        "  %s, one run apart: load %.1f ms, scan and remove %.1f ms (%d tags), save %.1f ms\n",
        qPrintable(c.label), load, scan, removed, save);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString keep;
    const QStringList args = app.arguments();
    // An option needs a value after it, so one at the very end is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        // Text that is not a number reads as 0 and becomes 1 run, which keeps Median and
        // min_element from getting an empty list.
        if (args[i] == "--runs")
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == "--keep")
            keep = args[++i];
    }
    QTemporaryDir temp;
    // The temporary folder is deleted at the end; a folder given with "--keep" stays, with the
    // pages and the work files in it.
    const QString folder = keep.isEmpty() ? temp.path() : keep;
    QDir().mkpath(folder);

    // The smaller page must come first, because the ratio at the end divides the second median by
    // the first.
    std::vector<Case> cases(2);
    const int tagCounts[] = {20000, 40000};
    for (int i = 0; i < 2; ++i) {
        Case &c = cases[i];
        c.page = GeneratePage(tagCounts[i]);
        c.label = QString("%1 tags").arg(c.page.imageTags);
        c.original = QString("%1/page%2.htm").arg(folder).arg(c.page.imageTags);
        c.work = QString("%1/work%2.htm").arg(folder).arg(c.page.imageTags);
        WriteFile(c.original, c.page.html);
        std::printf("page of %.1f MB with %d image tags (%.1f MB after cleaning)\n",
                    c.page.html.size() / 1e6, c.page.imageTags, c.page.cleaned.size() / 1e6);
    }

    try {
        for (Case &c : cases)
            CleanOnce(c, true); // warm-up, and the result is checked
        // The sizes take turns, so a slow spell of the machine touches both and distorts their
        // ratio less.
        for (int run = 0; run < runs; ++run) {
            for (Case &c : cases)
                c.times.push_back(CleanOnce(c, false));
        }
        std::printf("RemoveImageTags (load + clean + save), %d runs, times in ms\n", runs);
        for (const Case &c : cases) {
            std::printf("  %-11s median %7.1f  min %7.1f  [%s]\n", qPrintable(c.label),
                        Median(c.times), *std::min_element(c.times.begin(), c.times.end()),
                        qPrintable(Join(c.times)));
        }
        for (const Case &c : cases)
            ShowParts(c);
    } catch (const QuillError &e) {
        std::printf("FAILED: %s\n", qPrintable(e.message()));
        return 1;
    }
    // The second page is twice as long, so time that grows with the page gives about 2, while
    // quadratic time would give about 4.
    const double ratio = Median(cases[1].times) / Median(cases[0].times);
    std::printf("ratio %s / %s: %.2f (goal: about 2; each under 1000 ms)\n",
                qPrintable(cases[1].label), qPrintable(cases[0].label), ratio);
    bool correct = true;
    for (const Case &c : cases) {
        if (!c.correct) {
            std::printf("WRONG RESULT for %s\n", qPrintable(c.label));
            correct = false;
        }
    }
    // A wrong page fails the run; slow times do not.
    return correct ? 0 : 1;
}
