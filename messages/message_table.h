/*
 * Keeps the fixed texts the tool can say as a constant array and finds one by using its Id as the
 * index, so a lookup searches nothing and cannot fail for a real message. TextOf picks the row and
 * then the column for the Language, and gives the text back with its placeholders still in it;
 * filling them is left to the caller. PlaceholdersOf tells how many arguments a row takes, by
 * scanning its English text. Indexing is right only while the rows stand in the order of the
 * enumerators, which a static_assert checks wherever this header is compiled. All of it is
 * constexpr and there is no state to set up first.
 */
#ifndef QVREG_MESSAGES_MESSAGE_TABLE_H_
#define QVREG_MESSAGES_MESSAGE_TABLE_H_

#include <cstddef>

// Every message of the tool's own, in both of its languages: one row an id, its English and its
// Chinese text. A placeholder such as "{file}" stands for an argument the message is made with:
// a name or path (already quoted and made printable), a number, the system's own error text, or
// another message. The arguments come in the order in which the placeholders first stand in the
// English text; both texts of a row hold the same placeholders, in whatever order the language
// wants them.
//
// The README's "Exit codes and messages" and both manual pages list every row; a test holds them
// to it.
//
// Not here: the two start-up texts that name the framework's calls ("错误: GetModuleHandle 失败",
// "错误: MFC 初始化失败", app/run.h), which read the same in every language, and the version line.
//
// The Chinese texts follow the fixed prefix "错误: 写入 TOOLS.INI 失败" in their punctuation: an
// ASCII ": " where a message goes on with its cause or with the system's text, full-width
// punctuation inside a sentence, a space between Chinese and a name, a path or a number.

namespace messages {

// LanguageOfLangId and GettextLanguage choose one of these from the system's settings. A further
// language needs more than an enumerator: Message needs a column for it, and TextOf a branch,
// since TextOf answers with English for whatever is not kChinese.
enum class Language { kEnglish, kChinese };

// No enumerator has a value of its own, so they count up from 0 and each number is the index of
// its row in kMessages: kWriteFailed is 0, kWriteFailedBecause 1. A new message therefore goes in
// at the same place in both lists. Put in one only, or at different places, it stops the build.
enum class Id {
  // ---- The process (app/)
  kWriteFailed,
  // Repeats the text of kWriteFailed and goes on with ": {reason}". The two rows are separate
  // literals, so a change of wording in one has to be made in the other by hand.
  kWriteFailedBecause,
  kFolderFailed,
  // Stands to kFolderFailed as kWriteFailedBecause does to kWriteFailed: the same text, with ":
  // {reason}" after it.
  kFolderFailedBecause,
  kNotFollowedByFolder,
  kCannotEnterFolder,
  kWindowsOwnFolder,
  // Takes no argument, unlike the folder messages around it: it says that the system can give no
  // path, so there is none to put in.
  kWorkingFolderUnnamed,
  kNoToolsIniIn,
  kOutOfMemory,
  kUnexpectedFailure,
  // Takes no arguments. The <n> in CDB<n> and TDRV<n> is in angle brackets, which PlaceholderAt
  // does not count, so the text can be printed as it stands. The line breaks and the columns of
  // the options are part of the literal, in both languages.
  kUsage,  // what --help prints: lines separated by line feeds, none at the end

  // ---- The store (toolsini/store/)
  kBrokenEndWouldChange,
  // Differs from kBrokenEndWouldChange in what is harmed: there the text added would alter the
  // character already in the file, here the broken character would swallow part of the value being
  // stored.
  kBrokenEndWouldTakeValue,
  kSectionNameNotStorable,
  kKeyNameNotStorable,
  kValueNotStorable,
  // Does not say which character it was; the row has no placeholder for it.
  kNotInCodePage,

  // ---- The seam (toolsini/): the store held against the platform's reader
  kPlatformReadsOtherwise,
  kPlatformListsOtherwise,
  // This and the next two tell apart how the sections of a new file can be wrong: one too many,
  // which is named; a difference in general, with no name; and one missing, which is named.
  kNewFileHasUnwrittenSection,
  kNewFileSectionsDiffer,
  kNewFileLacksSection,
  kUnchangedLineReadsOtherwise,
  // Takes four arguments in the order of the English text: key, section, platform_value, value.
  // The Chinese text puts {section} before {key}, so arguments have to be matched to placeholders
  // by name and not by where they stand in the text shown.
  kNewValueReadsOtherwise,
  kCopyNotChanged,
  kChangedButCopies,
  // A separator is a row of its own because it depends on the language: "; " in English, a
  // full-width semicolon with no space after it in Chinese.
  kClauseSeparator,

  // ---- Both file edges; most are followed by ": " and the system's text
  kCannotCreate,
  kCannotWrite,
  kCannotRead,
  kCannotFlush,
  kCannotSetLength,
  kCannotReplace,
  // {failure} is a finished message, not a name. It has to be made first, in the same language,
  // and then passed in here; the same holds for the other rows that start with {failure}.
  kPutBack,
  kNotPutBack,
  // Takes {folder}, {name} and {names}. The last two are different placeholders although one
  // begins like the other: the first is the name looked for, the second the list of spellings
  // found.
  kSeveralSpellings,
  // A phrase and not a sentence: it describes a file by its path and the link that led there, and
  // fits where another message has {file}.
  kWhereTheLinkPoints,
  kKeepsChanging,
  // Joins names in a list, where kClauseSeparator joins whole clauses. The Chinese text is the
  // enumeration comma, again without a space.
  kListSeparator,
  kFolderMayNotBeWritten,
  kCannotCreateLockFile,

  // ---- The Linux file edge (toolsini/linux/)
  kMayNotBeWritten,
  kCannotSetPermissions,
  // Takes the same three arguments as kSeveralSpellings, in the same order; only the wording adds
  // that the spellings appeared during the run.
  kSpellingsMadeMeanwhile,
  kSaveNotPutBack,
  // Names no file: "it" makes sense only inside a message that has named the file already, such as
  // at the {why} of kSaveNotPutBack.
  kCannotReadIt,
  kCannotGiveCopyIdentity,
  kReplacedMeanwhile,
  kHeldOpenForWriting,
  kCannotBeExamined,
  // Reads the same as kCannotBeExamined in Chinese; only the English differs, with the file as the
  // object here and as the subject there. kCannotRead and kCannotBeRead are such a pair too.
  kCannotExamine,
  kCannotMakeRoom,
  // The unit MB is in the text, so {megabytes} has to be the bare number, already converted from
  // bytes.
  kWouldGrowTooLarge,
  kCannotBeFollowed,
  kCannotReadLink,
  kCannotOpenFolder,
  // The English text has {part} before {link}, the Chinese the other way round. The arguments
  // still come as part, then link. kCannotOpenFolderOfLink turns its folder and link round in the
  // same way.
  kNoFolderOnTheWay,
  kCannotOpenFolderOfLink,
  kForeignLinkToForeignFile,
  kCannotExamineFolder,
  kHardLinksInOpenFolder,
  kCannotLookUp,
  kFolderNotListable,
  kLinkToFolder,
  kDoesNotExist,
  kReplacedByLink,
  kNotRegularFile,
  kLargerThanLimit,
  kKeptChanging,
  kCannotBeRead,
  kNotReadWhole,
  kCannotExamineFolderOf,
  kLinkWithHardLinks,
  kLinkOfAnotherUser,
  // This and the next two are phrases for the {holder} of kLockHeldBy, from the least known to the
  // most: nothing, the process number, or the number and the command. With kProcessNamed, 41 and
  // "qvreg" it reads "is held by process 41 (qvreg)".
  kAnotherProcess,
  kProcess,
  kProcessNamed,
  // The Chinese text has no spaces around {holder}, because the phrases that go there begin with
  // Chinese words. A bare name or number in their place would break the spacing used elsewhere in
  // the table.
  kLockHeldBy,
  kCannotLock,
  kLockInTheWay,
  kLockLeftNotOurs,
  kFolderAppendOnly,

  // ---- The Win32 file edge (toolsini/win32/): "<file>: <what>"
  kSystemErrorCode,
  // For when the system has a text for the error as well as a number; kSystemErrorCode has the
  // number alone.
  kSystemErrorWithCode,
  kWinMayNotBeWritten,
  // Says "the file" and so relies on {failure} having named it. kFileIsAsItWas takes the file as a
  // second argument and can follow a failure that names something else.
  kWinFileAsItWas,
  kWinReadOnly,
  kWinCannotBeReplaced,
  kWinSaveKeptIn,
  kWinNamesFolder,
  kWinDoesNotExist,
  kWinIsFolder,
  // Holds the system's text as an argument of its own, {system_text}, where the Linux row
  // kCannotBeRead ends after the file. The call therefore needs two arguments here and one there.
  kWinCannotBeRead,
  kWinNotRegularFile,
  kWinNotReadWhole,
  kWinKeptChanging,
  kWinCannotBeLocked,
  // The arguments are lock_file, file, seconds, as in the English text, though the Chinese names
  // {seconds} before {file}. The unit is in the text, so {seconds} is a bare number.
  kWinLockHeld,
  kWinFolderKeepsFiles,
  kPlatformReadsFileOtherwise,
  // Like kWhereTheLinkPoints, but without the link's own name, so it takes one argument instead of
  // two.
  kWhereALinkPoints,
  kWinCannotBeOpened,
  // {what} takes one of the six kInTheWay phrases that follow. In English they bring their own
  // article, so that "it is {what}" becomes "it is a folder"; a phrase added there has to do the
  // same.
  kWinInTheWay,
  kInTheWayNotAFile,
  kInTheWayReparsePoint,
  kInTheWayFolder,
  kInTheWayLink,
  // The one phrase of this group with an argument of its own: {target} has to be filled before the
  // result is passed as {what}.
  kInTheWayLinkTo,
  kInTheWayUnopenable,
  kCannotOpen,
  kFileIsAsItWas,
  // Built from three other texts: {failure} is a whole message, {holders} a clause such as
  // kHeldOpenBy, kHeldOpenUnderWine or kHeldOpenUnknown, and {time} comes from kSeconds or
  // kMilliseconds. It then reads like "cannot replace X; held open by another program for 5 s".
  // The Chinese text puts {time} before {holders}.
  kHeldOpenFor,
  kSeconds,
  kMilliseconds,
  kHalfRewritten,
  kNamedProcess,
  // {holders} means less here than in kHeldOpenFor: only the names, for instance kNamedProcess
  // texts with kListSeparator between them. The clause this row makes is what fits the {holders}
  // there.
  kHeldOpenBy,
  kHeldOpenUnderWine,
  kHeldOpenUnknown,

  // Has to stay last, since the static_assert below compares it with the number of rows. It is one
  // past the last index, so it must not be passed to MessageOf, TextOf or PlaceholdersOf.
  kCount,  // no message: how many there are
};

// One row. The texts are string literals, which live as long as the program: nobody frees them,
// and a pointer to one may be kept.
struct Message {
  // Not used to find a row; InIdOrder compares it with the row's position, which is what makes
  // indexing by Id right.
  Id id;
  // Sets the contract for callers: PlaceholdersOf counts the arguments in this text, and their
  // order is taken from it.
  const char* english;
  // Has to be given in each row: left out, it would be a null pointer, which still compiles and
  // which TextOf would hand on. A placeholder renamed in the English text has to be renamed here
  // as well.
  const char* chinese;
};

// In the order of Id.
inline constexpr Message kMessages[] = {
    // ---- The process
    {Id::kWriteFailed, "error: writing TOOLS.INI failed", "错误: 写入 TOOLS.INI 失败"},
    {Id::kWriteFailedBecause, "error: writing TOOLS.INI failed: {reason}",
     "错误: 写入 TOOLS.INI 失败: {reason}"},
    {Id::kFolderFailed, "error: the folder cannot be used", "错误: 文件夹不可用"},
    {Id::kFolderFailedBecause, "error: the folder cannot be used: {reason}",
     "错误: 文件夹不可用: {reason}"},
    {Id::kNotFollowedByFolder,
     "{option} is not followed by a folder; name the IDE's folder after it",
     "{option} 后面没有文件夹；请在它后面写上 IDE 的文件夹"},
    {Id::kCannotEnterFolder, "cannot enter the folder {folder}", "无法进入文件夹 {folder}"},
    {Id::kWindowsOwnFolder,
     "{folder} is a folder of Windows itself, where no IDE is installed (a program is started "
     "there when the folder it was given cannot be entered); run qvreg in the IDE's folder, "
     "or name that folder with -C",
     "{folder} 是 Windows 自己的文件夹，其中不会安装 IDE（给定的文件夹无法进入时，程序会在这里"
     "启动）；请在 IDE 的文件夹中运行 qvreg，或用 -C 指定该文件夹"},
    {Id::kWorkingFolderUnnamed,
     "the working folder has no full path the system can give (under Wine: a folder removed before "
     "qvreg started); run qvreg in the IDE's folder, or name that folder with -C by its full path",
     "工作文件夹没有系统能给出的完整路径（在 Wine 下即 qvreg 启动前已被删除的文件夹）；请在 IDE "
     "的文件夹中运行 qvreg，或用 -C 以完整路径指定该文件夹"},
    {Id::kNoToolsIniIn,
     "no TOOLS.INI in {folder} (in any letter case); -C names the IDE's folder, the one that "
     "holds it",
     "{folder} 中没有 TOOLS.INI（不论大小写）；-C 应指定 IDE 的文件夹，即含有 TOOLS.INI 的那个"},
    {Id::kOutOfMemory, "out of memory while working on TOOLS.INI in the current folder",
     "处理当前文件夹中的 TOOLS.INI 时内存不足"},
    {Id::kUnexpectedFailure, "qvreg failed unexpectedly: {what}", "qvreg 意外出错: {what}"},
    {Id::kUsage,
     "Usage: qvreg [-C FOLDER] [--uninstall | --help | --version]\n"
     "\n"
     "Registers the Quorvine MCU device database and the QV-PROBE debugger driver\n"
     "with the 8051 (C51) toolchain of the IDE by editing TOOLS.INI in the IDE's\n"
     "installation folder, the one that holds TOOLS.INI: the folder that -C names,\n"
     "or else the current folder (under Wine: that folder inside the Wine prefix).\n"
     "It prints nothing when it succeeds; a second run changes nothing.\n"
     "\n"
     "Options:\n"
     "  -C FOLDER    work in FOLDER as if it were the current folder; FOLDER must\n"
     "               hold TOOLS.INI (in any letter case), none is created there.\n"
     "               Also --directory FOLDER, --directory=FOLDER and, on Windows,\n"
     "               /C FOLDER. Of several, each is entered from the one before.\n"
     "  --uninstall  take out what a registration writes: the CDB<n> and TDRV<n>\n"
     "               entries that name the database and the driver as qvreg\n"
     "               writes them are left empty; nothing else changes\n"
     "  --help       show this text; TOOLS.INI is not touched\n"
     "  --version    show the version; TOOLS.INI is not touched\n"
     "Options count in any letter case, after -- or - and, on Windows, after /\n"
     "(/uninstall, -Help, /VERSION); /? and -? are --help. Anything else is\n"
     "ignored, and the run registers. --help counts first, then --version, then\n"
     "--uninstall. Without -C a missing TOOLS.INI is created. On Windows the\n"
     "Windows folder and the system folder are refused: no IDE is installed there.\n"
     "\n"
     "Exit codes:\n"
     "  0  done, also when nothing needed changing\n"
     "  1  not done; one line on standard output (UTF-8) says why",
     "用法: qvreg [-C 文件夹] [--uninstall | --help | --version]\n"
     "\n"
     "编辑 IDE 安装文件夹（即含有 TOOLS.INI 的文件夹: -C 所指定的文件夹，\n"
     "否则为当前文件夹；在 Wine 下: Wine 前缀中的那个文件夹）中的 TOOLS.INI，\n"
     "把 Quorvine MCU 器件数据库和 QV-PROBE 调试驱动注册到 IDE 的 8051 (C51)\n"
     "工具链中。成功时不输出任何内容；再次运行不会再做任何改动。\n"
     "\n"
     "选项:\n"
     "  -C 文件夹    在该文件夹中工作，如同它是当前文件夹；该文件夹中必须有\n"
     "               TOOLS.INI（大小写不限），不会在其中新建。也可写作\n"
     "               --directory 文件夹、--directory=文件夹，在 Windows 上\n"
     "               还可写作 /C 文件夹。给出多个时，每个都从前一个进入。\n"
     "  --uninstall  撤销注册所写的内容: 按 qvreg 的写法指向该数据库和该驱动的\n"
     "               CDB<n> 和 TDRV<n> 条目被置为空；其余内容不变\n"
     "  --help       显示本说明；不碰 TOOLS.INI\n"
     "  --version    显示版本；不碰 TOOLS.INI\n"
     "选项不区分大小写，可写在 -- 或 - 之后，在 Windows 上也可写在 / 之后\n"
     "（/uninstall、-Help、/VERSION）；/? 和 -? 即 --help。其他参数一律忽略，\n"
     "照常注册。--help 优先，其次是 --version，然后是 --uninstall。不用 -C 时，\n"
     "缺少的 TOOLS.INI 会被新建。在 Windows 上，Windows 文件夹和系统文件夹\n"
     "会被拒绝: 其中不会安装 IDE。\n"
     "\n"
     "退出码:\n"
     "  0  已完成，无需改动时也是如此\n"
     "  1  未完成；标准输出上的一行文字（UTF-8）说明原因"},

    // ---- The store
    {Id::kBrokenEndWouldChange,
     "the file ends inside a broken character that text added after it would change; end the "
     "file with a line break first",
     "文件末尾是一个不完整的字符，在其后添加的文字会改变它；请先在文件末尾加一个换行"},
    {Id::kBrokenEndWouldTakeValue,
     "the value cannot be stored: the file ends in a broken character that would take it in",
     "无法保存该值: 文件末尾是一个不完整的字符，会把该值并入其中"},
    {Id::kSectionNameNotStorable,
     "the section name cannot be stored: it holds a line break or starts or ends blank",
     "无法保存该节名: 它含有换行，或以空白开头或结尾"},
    {Id::kKeyNameNotStorable, "the key name cannot be stored as a key line",
     "无法把该键名保存为键行"},
    {Id::kValueNotStorable,
     "the value cannot be stored: it holds a line break or a NUL, or starts or ends blank",
     "无法保存该值: 它含有换行或 NUL 字符，或以空白开头或结尾"},
    {Id::kNotInCodePage, "the text holds a character that a file in an ANSI code page cannot hold",
     "该文字含有 ANSI 代码页的文件无法容纳的字符"},

    // ---- The seam
    {Id::kPlatformReadsOtherwise,
     "the platform reads {key} of [{section}] as {platform_value}, the store as {store_value}",
     "系统把 [{section}] 中的 {key} 读作 {platform_value}，qvreg 读作 {store_value}"},
    {Id::kPlatformListsOtherwise, "the platform lists the keys of [{section}] otherwise",
     "系统列出的 [{section}] 中的键与 qvreg 不同"},
    {Id::kNewFileHasUnwrittenSection, "the new file has a section [{section}] that no write made",
     "新文件中有一个节 [{section}]，但没有哪次写入创建过它"},
    {Id::kNewFileSectionsDiffer, "the new file's sections are not the old file's",
     "新文件的节与旧文件的不同"},
    {Id::kNewFileLacksSection, "the new file has no section [{section}]",
     "新文件中没有节 [{section}]"},
    {Id::kUnchangedLineReadsOtherwise,
     "a line of [{section}] that no write changed reads otherwise in the new file",
     "[{section}] 中有一行没有被任何写入改动，在新文件中却读出了不同的内容"},
    {Id::kNewValueReadsOtherwise,
     "the platform reads {key} of [{section}] in the new file as {platform_value}, otherwise "
     "than it was written ({value})",
     "系统在新文件中把 [{section}] 中的 {key} 读作 {platform_value}，与写入的值（{value}）不同"},
    {Id::kCopyNotChanged, "the copy the IDE may read instead, {copy}, was not changed: {why}",
     "IDE 可能改读的副本 {copy} 未被修改: {why}"},
    {Id::kChangedButCopies, "TOOLS.INI in the current folder was changed, but {failures}",
     "当前文件夹中的 TOOLS.INI 已修改，但{failures}"},
    {Id::kClauseSeparator, "; ", "；"},

    // ---- Both file edges
    {Id::kCannotCreate, "cannot create {file}", "无法创建 {file}"},
    {Id::kCannotWrite, "cannot write {file}", "无法写入 {file}"},
    {Id::kCannotRead, "cannot read {file}", "无法读取 {file}"},
    {Id::kCannotFlush, "cannot flush {file} to disk", "无法把 {file} 写到磁盘上"},
    {Id::kCannotSetLength, "cannot set the length of {file}", "无法设置 {file} 的长度"},
    {Id::kCannotReplace, "cannot replace {file}", "无法替换 {file}"},
    {Id::kPutBack, "{failure}; the file was put back as it was", "{failure}；文件已恢复原样"},
    {Id::kNotPutBack, "{failure}; the file could not be put back and may be damaged",
     "{failure}；文件未能恢复原样，可能已损坏"},
    {Id::kSeveralSpellings,
     "the folder {folder} holds several spellings of {name} ({names}); keep the one the IDE uses "
     "and remove "
     "the others",
     "文件夹 {folder} 中有 {name} 的几种大小写写法（{names}）；请保留 IDE "
     "使用的那一个，删除其余的"},
    {Id::kWhereTheLinkPoints, "{file} (where the link {link} points)",
     "{file}（链接 {link} 所指向的位置）"},
    {Id::kKeepsChanging,
     "another program keeps changing {file}; close it (the IDE?) and run qvreg again",
     "另一个程序在不断修改 {file}；请关闭该程序（是 IDE 吗？），然后重新运行 qvreg"},
    {Id::kListSeparator, ", ", "、"},
    {Id::kFolderMayNotBeWritten,
     "the folder {folder} may not be written (no lock file can be made there)",
     "不允许写入文件夹 {folder}（无法在其中创建锁文件）"},
    {Id::kCannotCreateLockFile, "cannot create the lock file {lock_file}",
     "无法创建锁文件 {lock_file}"},

    // ---- The Linux file edge
    {Id::kMayNotBeWritten, "{file} may not be written", "不允许写入 {file}"},
    {Id::kCannotSetPermissions, "cannot set the permissions of {file}", "无法设置 {file} 的权限"},
    {Id::kSpellingsMadeMeanwhile,
     "the folder {folder} holds several spellings of {name} ({names}, made while qvreg was at "
     "work); keep the "
     "one the IDE uses and remove the others",
     "文件夹 {folder} 中有 {name} 的几种大小写写法（{names}，是在 qvreg 运行期间出现的）；请保留 "
     "IDE "
     "使用的那一个，删除其余的"},
    {Id::kSaveNotPutBack,
     "{file} was written by another program while qvreg replaced it, and that save could not be "
     "put "
     "back ({why})",
     "qvreg 替换 {file} 时另一个程序写入了它，而那次保存未能放回（{why}）"},
    {Id::kCannotReadIt, "cannot read it", "无法读取它"},
    {Id::kCannotGiveCopyIdentity, "cannot give its copy the file's owner and mode",
     "无法让它的副本具有该文件的所有者和权限"},
    {Id::kReplacedMeanwhile, "{file} was replaced by another program while qvreg was at work",
     "qvreg 运行期间 {file} 被另一个程序替换了"},
    {Id::kHeldOpenForWriting,
     "{file} is held open for writing by another program; close it (the IDE?) and run qvreg again",
     "另一个程序正以写方式打开着 {file}；请关闭该程序（是 IDE 吗？），然后重新运行 qvreg"},
    {Id::kCannotBeExamined, "{file} cannot be examined", "无法查看 {file} 的属性"},
    {Id::kCannotExamine, "cannot examine {file}", "无法查看 {file} 的属性"},
    {Id::kCannotMakeRoom, "cannot make room for {file}", "无法为 {file} 留出空间"},
    {Id::kWouldGrowTooLarge, "{file} would grow larger than {megabytes} MB",
     "{file} 将超过 {megabytes} MB"},
    {Id::kCannotBeFollowed, "{link} cannot be followed", "无法跟随 {link}"},
    {Id::kCannotReadLink, "cannot read the link {link}", "无法读取链接 {link}"},
    {Id::kCannotOpenFolder, "cannot open the folder {folder}", "无法打开文件夹 {folder}"},
    {Id::kNoFolderOnTheWay, "{part} on the way to what {link} points at is no folder",
     "{link} 所指向的路径上的 {part} 不是文件夹"},
    {Id::kCannotOpenFolderOfLink, "cannot open the folder {folder} that {link} leads to",
     "无法打开 {link} 所通向的文件夹 {folder}"},
    {Id::kForeignLinkToForeignFile,
     "{link} is a symbolic link of another user to a file that is neither theirs nor yours; it is "
     "not followed",
     "{link} 是另一个用户的符号链接，指向的文件既不属于该用户，也不属于你；不跟随它"},
    {Id::kCannotExamineFolder, "cannot examine the folder {folder}",
     "无法查看文件夹 {folder} 的属性"},
    {Id::kHardLinksInOpenFolder,
     "{file} has other names (hard links) and its folder may be written by others, who could have "
     "made one to aim qvreg at a file that is not theirs to change; it is not changed",
     "{file} 还有其他名字（硬链接），而它所在的文件夹允许他人写入，他人可能借此让 qvreg "
     "去改一个他们无权修改的文件；因此不改动它"},
    {Id::kCannotLookUp, "cannot look up {file}", "无法查找 {file}"},
    {Id::kFolderNotListable,
     "the folder {folder} has no {name} and may not be listed, so a file of that name in other "
     "letter "
     "case cannot be ruled out; allow listing it (chmod u+r) and run qvreg again",
     "文件夹 {folder} 中没有 {name}，且不允许列出其内容，因此无法排除存在只是大小写不同的同名文件；"
     "请允许列出它（chmod u+r），然后重新运行 qvreg"},
    {Id::kLinkToFolder, "{link} is a symbolic link to a folder, not to a file",
     "{link} 是指向文件夹而不是文件的符号链接"},
    {Id::kDoesNotExist, "{file} does not exist", "{file} 不存在"},
    {Id::kReplacedByLink, "{file} was replaced by a symbolic link while qvreg was at work",
     "qvreg 运行期间 {file} 被换成了符号链接"},
    {Id::kNotRegularFile, "{file} is not a regular file", "{file} 不是普通文件"},
    {Id::kLargerThanLimit, "{file} is larger than {megabytes} MB", "{file} 大于 {megabytes} MB"},
    {Id::kKeptChanging,
     "{file} kept changing while qvreg read it; another program keeps writing it",
     "qvreg 读取 {file} 时它一直在变；有另一个程序在不断写入它"},
    {Id::kCannotBeRead, "{file} cannot be read", "无法读取 {file}"},
    {Id::kNotReadWhole, "{file} could not be read whole", "未能完整读取 {file}"},
    {Id::kCannotExamineFolderOf, "cannot examine the folder of {link}",
     "无法查看 {link} 所在文件夹的属性"},
    {Id::kLinkWithHardLinks,
     "{link} is a symbolic link with other names (hard links) in a folder others may write, so "
     "anyone of them may have put it there; it is not followed",
     "{link} 是一个还有其他名字（硬链接）的符号链接，位于他人可以写入的文件夹中，"
     "其中任何人都可能放置了它；不跟随它"},
    {Id::kLinkOfAnotherUser,
     "{link} is a symbolic link that another user may have put there (its folder may be written by "
     "others and the link belongs to neither you nor the folder's owner); it is not followed",
     "{link} 是一个可能由另一个用户放置的符号链接（它所在的文件夹允许他人写入，而该链接既不属于你，"
     "也不属于文件夹的所有者）；不跟随它"},
    {Id::kAnotherProcess, "another process", "另一个进程"},
    {Id::kProcess, "process {pid}", "进程 {pid}"},
    {Id::kProcessNamed, "process {pid} ({command})", "进程 {pid}（{command}）"},
    {Id::kLockHeldBy,
     "{lock_file} is held by {holder}; another run is still at work on {file}; let it end, or end "
     "it, and run qvreg again (removing the lock file would let two runs change the file at once)",
     "{lock_file} 正被{holder}占用；另一次运行仍在处理 {file}；请等它结束或终止它，然后重新运行 "
     "qvreg（删除该锁文件会让两次运行同时修改该文件）"},
    {Id::kCannotLock, "cannot lock {lock_file}", "无法锁定 {lock_file}"},
    {Id::kLockInTheWay,
     "{lock_file} is in the way: it is no lock file of a run of qvreg; remove it and run qvreg "
     "again",
     "{lock_file} 占用了锁文件的名字，但它不是 qvreg 的锁文件；请删除它，然后重新运行 qvreg"},
    {Id::kLockLeftNotOurs,
     "{lock_file} was left by a run that has ended and may not be taken over by you; remove it and "
     "run "
     "qvreg again",
     "{lock_file} 是一次已经结束的运行留下的，你无权接管它；请删除它，然后重新运行 qvreg"},
    {Id::kFolderAppendOnly,
     "the folder {folder} is append-only (chattr +a): files can be made there but not replaced "
     "or removed, so {file} cannot be changed there; clear that flag (chattr -a) and run qvreg "
     "again",
     "文件夹 {folder} 设置了只允许追加的标志（chattr +a）: 其中可以新建文件，但不能替换或删除文件，"
     "因此无法在那里修改 {file}；请清除该标志（chattr -a），然后重新运行 qvreg"},

    // ---- The Win32 file edge
    {Id::kSystemErrorCode, "error {code}", "错误 {code}"},
    {Id::kSystemErrorWithCode, "{text} (error {code})", "{text}（错误 {code}）"},
    {Id::kWinMayNotBeWritten, "{file}: may not be written", "{file}: 不允许写入"},
    {Id::kWinFileAsItWas, "{failure}; the file is as it was", "{failure}；文件保持原样"},
    {Id::kWinReadOnly,
     "{file}: is read-only (its read-only attribute is set); clear it and run qvreg again",
     "{file}: 是只读的（设置了只读属性）；请清除该属性，然后重新运行 qvreg"},
    {Id::kWinCannotBeReplaced, "{file}: cannot be replaced", "{file}: 无法替换"},
    {Id::kWinSaveKeptIn,
     "{file}: another program saved it while qvreg replaced it; its save is kept in {copy}; put it "
     "back and run qvreg again",
     "{file}: qvreg 替换它时另一个程序保存了它；那次保存留在 {copy} 中；请把它放回原处，"
     "然后重新运行 qvreg"},
    {Id::kWinNamesFolder, "{file}: names a folder, not a file", "{file}: 是文件夹，不是文件"},
    {Id::kWinDoesNotExist, "{file}: does not exist", "{file}: 不存在"},
    {Id::kWinIsFolder, "{file}: is a folder, not a file", "{file}: 是文件夹，不是文件"},
    {Id::kWinCannotBeRead, "{file}: cannot be read: {system_text}",
     "{file}: 无法读取: {system_text}"},
    {Id::kWinNotRegularFile, "{file}: is not a regular file", "{file}: 不是普通文件"},
    {Id::kWinNotReadWhole, "{file}: could not be read whole: {system_text}",
     "{file}: 未能完整读取: {system_text}"},
    {Id::kWinKeptChanging,
     "{file}: kept changing while qvreg read it; another program keeps writing it",
     "{file}: qvreg 读取时它一直在变；有另一个程序在不断写入它"},
    {Id::kWinCannotBeLocked, "{lock_file}: cannot be locked: {system_text}",
     "{lock_file}: 无法锁定: {system_text}"},
    {Id::kWinLockHeld,
     "{lock_file} is held by another run of qvreg, still at work on {file} after {seconds} s; let "
     "it end, or end it, and run qvreg again (removing the lock file would let two runs change "
     "the file at once)",
     "{lock_file} 正被另一次 qvreg 运行占用，{seconds} 秒后它仍在处理 {file}；"
     "请等它结束或终止它，然后重新运行 qvreg（删除该锁文件会让两次运行同时修改该文件）"},
    {Id::kWinFolderKeepsFiles,
     "the folder {folder} keeps every file made in it: files can be made there but not renamed or "
     "removed (under Wine: the folder is append-only, chattr +a), so {file} cannot be changed "
     "there; {lock_file} and what else qvreg made there stay until they can; allow it (chattr -a) "
     "and run qvreg again",
     "文件夹 {folder} 会留下在其中创建的每个文件: 其中可以新建文件，但不能重命名或删除文件（在 "
     "Wine 下即该文件夹设置了只允许追加的标志，chattr +a），因此无法在那里修改 {file}；在允许之前，"
     "{lock_file} 及 qvreg 在那里创建的其他文件会一直留在那里；请允许它（chattr -a），然后重新运行 "
     "qvreg"},
    {Id::kPlatformReadsFileOtherwise,
     "the platform's profile functions read {file} otherwise than qvreg does",
     "系统的配置文件函数读取 {file} 的结果与 qvreg 不同"},
    {Id::kWhereALinkPoints, "{file} (a link, where it points)", "{file}（一个链接所指向的位置）"},
    {Id::kWinCannotBeOpened, "{file}: cannot be opened: {system_text}",
     "{file}: 无法打开: {system_text}"},
    {Id::kWinInTheWay,
     "{file} is in the way: it is {what}, no file of a run of qvreg; remove it and run qvreg "
     "again",
     "{file} 占了位置: 它是{what}，不是 qvreg 运行时的文件；请删除它，然后重新运行 qvreg"},
    {Id::kInTheWayNotAFile, "not a file", "文件以外的东西"},
    {Id::kInTheWayReparsePoint, "a link (a reparse point)", "链接（重解析点）"},
    {Id::kInTheWayFolder, "a folder", "文件夹"},
    {Id::kInTheWayLink, "a link", "链接"},
    {Id::kInTheWayLinkTo, "a link to {target}", "指向 {target} 的链接"},
    {Id::kInTheWayUnopenable, "something Windows cannot open (under Wine: a link to nothing)",
     "Windows 无法打开的东西（在 Wine 下: 指向不存在之处的链接）"},
    {Id::kCannotOpen, "cannot open {file}", "无法打开 {file}"},
    {Id::kFileIsAsItWas, "{failure}; {file} is as it was", "{failure}；{file} 保持原样"},
    {Id::kHeldOpenFor,
     "{failure}; {holders} for {time}; close it, the IDE too, and run qvreg again",
     "{failure}；{time}内一直{holders}；请关闭该程序和 IDE，然后重新运行 qvreg"},
    {Id::kSeconds, "{count} s", "{count} 秒"},
    {Id::kMilliseconds, "{count} ms", "{count} 毫秒"},
    {Id::kHalfRewritten,
     "{file} was left half rewritten by a run that was killed, and cannot be put back (its old "
     "content is in {copy})",
     "{file} 被一次遭强行终止的运行改写了一半，且无法恢复（其原有内容在 {copy} 中）"},
    {Id::kNamedProcess, "{name} (process {pid})", "{name}（进程 {pid}）"},
    {Id::kHeldOpenBy, "held open by {holders}", "被 {holders} 打开着"},
    {Id::kHeldOpenUnderWine,
     "held open by another program (under Wine any program that has it open, only to read it "
     "too, keeps it from being replaced; Wine does not tell which)",
     "被另一个程序打开着（在 Wine 下，任何打开着它的程序，即使只是读取，也会使它无法被替换；"
     "Wine 不会告知是哪一个）"},
    {Id::kHeldOpenUnknown,
     "held open by another program (a virus scanner, an indexer, the IDE; Windows did not tell "
     "which)",
     "被另一个程序打开着（病毒扫描程序、索引程序或 IDE；Windows 没有告知是哪一个）"},
};

// Taken from the array itself and not from kCount, so that the two can be checked against each
// other.
constexpr size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

// Neither checks the range nor looks at the row's id; it rests on the static_assert below and on
// `id` being a real message. The reference is to the table itself, not to a copy.
constexpr const Message& MessageOf(Id id) { return kMessages[static_cast<size_t>(id)]; }

// Gives the raw text: "{file}" and the like are still in it. Any value other than kChinese gets
// English.
constexpr const char* TextOf(Language language, Id id) {
  return language == Language::kChinese ? MessageOf(id).chinese : MessageOf(id).english;
}

// The length of the placeholder at the start of `text` ("{" a-z or "_" ... "}"), 0 where none is.
constexpr size_t PlaceholderAt(const char* text) {
  // Also the answer for an empty string, whose first character is the NUL. No length has to be
  // passed in: each later character is read only after the one before it proved not to be the end.
  if (text[0] != '{') return 0;
  // Starts behind the brace, and the loop stops at the NUL as at any other character outside a-z
  // and "_". For "{key}" it runs from 1 to 4, finds "}" there, and 5 is returned, both braces
  // counted.
  size_t length = 1;
  while ((text[length] >= 'a' && text[length] <= 'z') || text[length] == '_') ++length;
  // A length of 1 means that nothing stood between the braces, so "{}" is plain text. So are
  // "{Key}" and "{n1}", where the loop stops before the brace, and a "{file" that is never closed.
  return length > 1 && text[length] == '}' ? length + 1 : 0;
}

// Needs `length` characters to be readable at both places. PlaceholdersIn sees to that by calling
// it only when PlaceholderAt gave the same length for both.
constexpr bool SamePlaceholder(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// How many different placeholders `text` holds.
constexpr int PlaceholdersIn(const char* text) {
  // Counts names, not occurrences: "{file}: {copy}, {file}" gives 2, because one argument fills
  // both places of {file}.
  int count = 0;
  // Moves on by one character even after a placeholder. That counts nothing twice, since a
  // placeholder has no second "{" inside it.
  for (const char* at = text; *at != '\0'; ++at) {
    const size_t length = PlaceholderAt(at);
    if (length == 0) continue;
    bool earlier = false;
    // Looks through the text before `at` for the same placeholder and ends at the first one found.
    // Starting over for each placeholder takes time that grows with the text, but needs no
    // storage, which keeps the function simple enough for a constant expression.
    for (const char* before = text; before < at && !earlier; ++before) {
      // The lengths are compared first. In kSeveralSpellings "{name}" has 6 characters and
      // "{names}" 7, so they count as two without a look at their letters, and SamePlaceholder
      // never gets places of unequal length.
      earlier = PlaceholderAt(before) == length && SamePlaceholder(before, at, length);
    }
    if (!earlier) ++count;
  }
  return count;
}

// The number of arguments a caller has to give: 3 for kWinLockHeld, 0 for kClauseSeparator. The
// English text is enough, as the Chinese one has the same placeholders.
constexpr int PlaceholdersOf(Id id) { return PlaceholdersIn(MessageOf(id).english); }

// Checks that the id in each row equals the row's position. One row put in at the wrong place is
// enough to fail it, as the rows behind it move by one.
constexpr bool InIdOrder() {
  for (size_t i = 0; i < kMessageCount; ++i) {
    if (static_cast<size_t>(kMessages[i].id) != i) return false;
  }
  return true;
}
// Both halves are needed. With the last row missing, the rest would still be in order and only the
// count would show it; with two rows swapped, the count would be right and only InIdOrder would
// fail. Without this check the tool would build and show the wrong message.
static_assert(kMessageCount == static_cast<size_t>(Id::kCount) && InIdOrder(),
              "kMessages must hold one row for each Id, in the order of Id");

}  // namespace messages

#endif  // QVREG_MESSAGES_MESSAGE_TABLE_H_
