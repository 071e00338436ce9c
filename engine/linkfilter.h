#pragma once
// Takes links that run script out of written pages.
//
// A document may hold links to "javascript:", "vbscript:" and "data:"
// addresses, and the export writes them into the page as they are: one click
// runs the document's script, or opens a page the document made, in the
// reader's browser. The filter removes such an address attribute and keeps its
// element and text, so <a href="javascript:...">click</a> becomes
// <a>click</a>. Every other byte of the page stays as it was.
//
// The page is read as a browser reads it: tags are found as its tokenizer finds
// them (quoted values may hold ">", comments and the text of script, style and
// the like hold no tags), character references in a value are decoded, and the
// scheme is compared without regard to case and with ASCII blanks and control
// characters ignored, so "java&#x09;script:" and "&#106;avascript&colon;" are
// caught too.
//
// Addresses looked at: href and xlink:href of any element, action and
// formaction, src of iframe, frame, embed and script, and data of object. The
// src of a picture is a picture, not a link, and keeps a "data:" address.

#include <QByteArray>
#include <QString>

// The page's text without its script links; removed (when given) receives how
// many addresses were taken out.
QByteArray WithoutScriptLinks(const QByteArray &page, int *removed = nullptr);

// The page with every address that leads into the folder fromFolder (the
// bytes of its absolute path), read relative to the page's own address base
// (a file URL), leading into toFolder instead: a folder relative to the page,
// percent-encoded and ending in "/" ("report%FF_files/"), followed by the rest
// of the path. Addresses of src, href, xlink:href and background are looked
// at, as written; every other byte of the page stays.
QByteArray WithAddressesMoved(const QByteArray &page, const QByteArray &base,
                              const QByteArray &fromFolder, const QByteArray &toFolder);

// Takes the script links out of the page file; the file is written again only
// when it held any. False with the reason in errorText when the page cannot be
// read or written; true when there is no page.
bool RemoveScriptLinks(const QString &page, QString &errorText);
