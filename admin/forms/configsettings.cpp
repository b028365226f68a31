/*
 * Describes the service configuration dialog as one compile-time table, so that a control, its
 * text, its key and the configuration field behind it stand in one row. Small builders make each
 * kind of row, layout pieces as well as settings, and the table lists them page by page in the
 * order they are created. DialogConfig gets the table from settings(), builds the controls of each
 * row and later finds them by the same index. A static assertion compares field types with rules
 * while compiling.
 */
#include "admin/forms/configsettings.h"

#include <wx/textctrl.h>

namespace configtable {

namespace {

using C = ZR_ConfigData2;
using H = ZR_ConfigHttpBlock;
using M = ZR_ConfigMailBlock;

// Starts a column that takes the rows after it until the next column. Each page has to open with
// one: PageBuilder begins a page with no current column, and a control, group or filler would be
// added through a null pointer.
constexpr Setting column(uint8_t page) {
    return {.page = page, .piece = Piece::kColumn};
}
// A column that keeps its own height.
constexpr Setting shortColumn(uint8_t page) {
    // Without expand the column is added with flag 0 instead of wxEXPAND, which in the horizontal
    // page sizer leaves its height alone. Its width still follows finish(): the short column of
    // the ftp page holds a labelled port box and so gets proportion 1.
    return {.page = page, .piece = Piece::kColumn, .expand = false};
}
// The proportion acts inside the gap's own vertical sizer, so it stretches the gap in height only:
// spacer(kFtp, 50, 1, 20) stays 50 pixels wide on a wider page. A spacer ends the current group
// but not the current column, so without a column row after it, further controls would land in the
// column before the gap.
constexpr Setting spacer(uint8_t page, int width, int proportion, int border = 5) {
    return {.page = page,
            .piece = Piece::kSpacer,
            .width = width,
            .spacerProportion = proportion,
            .border = border};
}
// Opens a sizer in the current column that collects check boxes until the next group, column or
// spacer. Labelled rows go to the column itself, so a check box listed after them would still
// appear above them, with the earlier ones.
constexpr Setting group(uint8_t page) {
    return {.page = page, .piece = Piece::kGroup};
}
// An empty sizer with proportion 1 takes the spare height of its column, so what stands above
// keeps to the top.
constexpr Setting filler(uint8_t page) {
    return {.page = page, .piece = Piece::kFiller};
}
// The row's input stays null, so code that walks the rows must test it first. fitPages() leaves
// this label out when it evens the label widths, so a long heading does not push the inputs aside.
constexpr Setting heading(uint8_t page, const char* text, const char* key) {
    return {.page = page, .piece = Piece::kHeading, .text = text, .key = key};
}
// The flag rule needs a one-byte field, as typeOf() lays down.
constexpr Setting check(uint8_t page, const char* text, const char* key, Field f) {
    return {.page = page,
            .piece = Piece::kCheck,
            .text = text,
            .key = key,
            .field = f,
            .rule = Rule::kFlag};
}
// Rule and field are given separately and have to agree: Rule::k64Bit, for one, needs a signed
// 64-bit field. The static assertion below the table refuses a pair that does not match.
constexpr Setting number(uint8_t page, const char* text, const char* key, Rule rule, Field f) {
    return {.page = page, .piece = Piece::kBox, .text = text, .key = key, .field = f, .rule = rule};
}
// A text box holding a text of at most `longest` bytes (and less than its field).
constexpr Setting text(uint8_t page, const char* text, const char* key, Field f,
                       std::size_t longest) {
    // The comparison is strict, so a limit equal to the field's size also drops by one and leaves
    // room for a terminating zero. With longest = 500, a field of 501 gives 500, one of 500 gives
    // 499 and one of 256 gives 255. A size of 0 would wrap to a huge limit.
    return {.page = page,
            .piece = Piece::kBox,
            .text = text,
            .key = key,
            .field = f,
            .rule = Rule::kText,
            .longest = longest < f.size ? longest : f.size - 1};
}
// A labelled box that shows no setting.
constexpr Setting shownOnly(uint8_t page, const char* text, const char* key) {
    // Neither field nor rule is given, so no configuration value is tied to the box. It can still
    // follow a switch, because enableBySwitches() looks at enabledBy and not at the rule.
    return {.page = page, .piece = Piece::kBox, .text = text, .key = key};
}
// Reserved rows share kReservedKey, so that key cannot be used to find a particular row.
// PageBuilder disables the label and the box and records both in m_reserved.
constexpr Setting reservedBox(uint8_t page, const char* text) {
    return {.page = page, .piece = Piece::kReservedBox, .text = text, .key = kReservedKey};
}
// Goes into the open group like a real check box. It adds no row label, so it gives its column no
// claim to spare width.
constexpr Setting reservedCheck(uint8_t page, const char* text) {
    return {.page = page, .piece = Piece::kReservedCheck, .text = text, .key = kReservedKey};
}

// The position of a text is its selection index, and the digit it begins with is that same number;
// keep both in step when adding or moving an entry. The choice opens at index 0.
constexpr const char* kTlsItemsV4[] = {"0 enable tls(by client)", "1 enable tls(must)",
                                       "2 disable tls/ssl"};
constexpr const char* kTlsItemsV6[] = {"0 enable tls(by clinet)", "1 enable tls(must)",
                                       "2 disable tls/ssl"};
constexpr const char* kNetTypeItems[] = {"0 All", "1 Local network only", "2 Public network only",
                                         ""};

// The array comes in by reference so that N is deduced from it: either TLS list gives N = 3, and
// itemCount cannot drift from the real length. The choice is tied to two fields, service and
// login, and both must be one byte.
template <std::size_t N>
constexpr Setting tlsChoice(const char* text, const char* key, const char* const (&items)[N],
                            Field service, Field login) {
    // The page is fixed, so this builder serves the ftp page only. The row stores a pointer to the
    // texts and not the texts, so the list must live as long as the table.
    return {.page = kFtp,
            .piece = Piece::kChoice,
            .text = text,
            .key = key,
            .field = service,
            .rule = Rule::kTlsChoice,
            .second = login,
            .items = items,
            .itemCount = N,
            .itemKey = "Choice_ssl_",
            .itemKeys = 3};
}
constexpr Setting netTypeChoice(const char* text, const char* key, Field f) {
    // itemCount has to match the length of kNetTypeItems: PageBuilder reads items[0] to
    // items[itemCount - 1], so a larger number would read past the array and a smaller one would
    // hide entries.
    return {.page = kFtp,
            .piece = Piece::kChoice,
            .text = text,
            .key = key,
            .field = f,
            .rule = Rule::kIndex,
            .items = kNetTypeItems,
            .itemCount = 4,
            .itemKey = "Choice_nettype_",
            .itemKeys = 3};
}

// An upper limit for paths before the field's own size is considered; text() lowers it where the
// field is too small. A field of 1280 would allow 1279, one of 2048 the full 1280.
constexpr std::size_t kPathLongest = 1280;

// Rows of one page must stand together, with the pages in ascending order. buildPages() walks the
// table once and ends a page at the first row with another page number; a row out of place would
// stop the walk early and leave m_rows shorter than the table, so that lookups by index ran past
// its end. A switch may stand anywhere, since enableBySwitches() searches the whole table. Keys
// can differ in case alone: Static_Ipv4Port is on ftp, Static_Ipv4port on http.
constexpr Setting kSettings[] = {
    // Page "ftp".
    column(kFtp),
    group(kFtp),
    check(kFtp, "Enable ipv4 network service", "Check_EnableIpv4", at<&C::Service_enablev4>()).on(),
    check(kFtp, "Enable ipv6 network service", "Check_EnableIpv6", at<&C::Service_enablev6>()).on(),
    number(kFtp, "Max user", "Static_MaxUser", Rule::k16Bit, at<&C::Max_users>()).keptWhenEmpty(),
    number(kFtp, "Ftp service port(ipv4):", "Static_Ipv4Port", Rule::k16Bit,
           at<&C::Service_portv4>()),
    number(kFtp, "Ftp service port(ipv6):", "Static_Ipv6Port", Rule::k16Bit,
           at<&C::Service_portv6>()),
    tlsChoice("TLS/SSL v4:", "Static_Ipv4ssl", kTlsItemsV4, at<&C::Service_ipv4tls>(),
              at<&C::Login_v4musttls>()),
    tlsChoice("TLS/SSL v6:", "Static_Ipv6ssl", kTlsItemsV6, at<&C::Service_ipv6tls>(),
              at<&C::Login_v6musttls>()),
    netTypeChoice("Ipv4 accpet net type:", "Static_Ipv4nettype", at<&C::Net_typev4>()),
    netTypeChoice("Ipv6 accpet net type:", "Static_Ipv6nettype", at<&C::Net_typev6>()),
    reservedBox(kFtp, "Reserved 1"),
    reservedBox(kFtp, "Reserved 2").tall(),
    spacer(kFtp, 50, 1, 20),
    shortColumn(kFtp),
    group(kFtp),
    check(kFtp, "Enable bbs", "Check_enablebbs", at<&C::Bbs_enable>()).on(),
    check(kFtp, "Disable port connect mode", "Check_noportmode", at<&C::No_portmode>()),
    check(kFtp, "Disable ftp plain text login", "Check_noplaintxtpass", at<&C::No_ftpplainpass>()),
    check(kFtp, "Login fail as black ip", "Check_failasblackip", at<&C::Loginfail_blackip>()).on(),
    check(kFtp, "Enable extend security check", "Check_extendsecurity", at<&C::Extend_security>()),
    check(kFtp, "Enable implicit ssl login mode", "Check_implicitssl", at<&C::Implicit_mode>()),
    reservedCheck(kFtp, "Reserved 2"),
    reservedCheck(kFtp, "Reserved 3"),
    reservedCheck(kFtp, "Reserved 4"),
    reservedCheck(kFtp, "Reserved 5"),
    reservedCheck(kFtp, "Reserved 6"),
    number(kFtp, "Basic data port number", "Static_DataPort", Rule::kPort,
           at<&C::Basic_dataport>()),
    // Page "filemap".
    column(kFilemap),
    number(kFilemap, "Max map file items:", "Static_maxmapfiles", Rule::kInteger,
           at<&C::Max_items>())
        .shownUnsigned(),
    number(kFilemap, "Normal file time out(seconds):", "Static_normalmaptimeout", Rule::k64Bit,
           at<&C::Timeout_normal>()),
    number(kFilemap, "Media file time out(seconds):", "Static_mediamaptimeout", Rule::k64Bit,
           at<&C::Timeout_media>()),
    number(kFilemap, "Long map time out(seconds):", "Static_longmaptimeout", Rule::k64Bit,
           at<&C::Timeout_longmap>()),
    reservedBox(kFilemap, "Reserved 1"),
    column(kFilemap),
    reservedCheck(kFilemap, "Reserved 1"),
    reservedCheck(kFilemap, "Reserved 2"),
    // Page "extend", the page shown when the dialog opens.
    column(kExtend),
    number(kExtend, "Econn ipv4 service port:", "Static_Fixportipv4", Rule::kPort,
           at<&C::Econ_portv4>()),
    number(kExtend, "Econn ipv6 service port:", "Static_Fixportipv6", Rule::kPort,
           at<&C::Econ_portv6>()),
    number(kExtend, "Econn data connect time out(seconds):", "Static_Fixconnecttimeout",
           Rule::k64Bit, at<&C::Econn_connecttimeout>()),
    number(kExtend, "econn wait data time out(seconds):", "Static_Fixwaittimeout", Rule::k64Bit,
           at<&C::Econn_datawaittimeout>()),
    number(kExtend, "Log level:", "Static_Loglevel", Rule::kInteger, at<&C::Log_level>())
        .whenEmpty(1),
    number(kExtend, "Log file size limit:", "Static_Logfilesize", Rule::k64Bit,
           at<&C::Log_maxsize>()),
    text(kExtend, "Log path:", "Static_Logpath", at<&C::Log_path>(), kPathLongest)
        .browsing(Browse::kFolder, "Path"),
    reservedBox(kExtend, "reserved 1"),
    reservedBox(kExtend, "reserved 2"),
    spacer(kExtend, 10, 0),
    column(kExtend),
    check(kExtend, "File hash administrator only", "Check_Hashadminonly",
          at<&C::Filehash_adminonly>())
        .on(),
    check(kExtend, "Enable joint transfer crc check", "Check_Jointcrc", at<&C::Ftp_jointcrc>()),
    check(kExtend, "Compatible for standrad ftp list parameter", "Check_Listextpara",
          at<&C::List_compatible>()),
    check(kExtend, "Disable internet map", "Check_Nointernetmap", at<&C::No_internetmap>()),
    check(kExtend, "Auto remove last map file", "Check_Autoremovelastmap",
          at<&C::Ftp_autoremovelastmap>()),
    reservedCheck(kExtend, "Reserved 1"),
    reservedCheck(kExtend, "Reserved 2"),
    reservedCheck(kExtend, "Reserved 3"),
    reservedCheck(kExtend, "Reserved 4"),
    // Page "option".
    column(kOption),
    number(kOption, "ftp connect time out(seconds):", "Static_Ftpconnecttimeout", Rule::kInteger,
           at<&C::Connect_timeout>()),
    number(kOption, "cirtical command protect mode:", "Static_Keycommoandprotect", Rule::kInteger,
           at<&C::Command_protect>()),
    number(kOption, "ftp shake code:", "Static_Ftpshakecode", Rule::k64Bit,
           at<&C::Ftp_shakecode>()),
    number(kOption, "joint command timeout(seconds):", "Static_Jointcmdtimeout", Rule::kInteger,
           at<&C::Joint_cmdtimeout>()),
    number(kOption, "file transfer timeout (seconds):", "Static_Filetansfertimeout", Rule::k64Bit,
           at<&C::File_transfertimeout>()),
    number(kOption, "ftp noop timeout (seconds):", "Static_Nooptimeout", Rule::k64Bit,
           at<&C::Noop_timeout>()),
    number(kOption, "ftp login time out(seconds):", "Static_Logintimeout", Rule::k64Bit,
           at<&C::Login_timeout>()),
    reservedBox(kOption, "reserved 1"),
    reservedBox(kOption, "reserved 2"),
    spacer(kOption, 50, 0),
    column(kOption),
    check(kOption, "Make report file", "Check_Makereportfile", at<&C::Make_reportfile>()).on(),
    reservedCheck(kOption, "Reserved 1"),
    reservedCheck(kOption, "Reserved 2"),
    reservedCheck(kOption, "Reserved 3"),
    reservedCheck(kOption, "Reserved 4"),
    // Page "pools".
    column(kPools),
    heading(kPools, "Thread pool", "Static_Threadpool"),
    number(kPools, "Max thread number:", "Static_Maxthreadnum", Rule::kUnsigned,
           at<&C::Pool_maxthread>()),
    number(kPools, "Thread pool low:", "Static_Poollow", Rule::kUnsigned, at<&C::Pool_low>()),
    number(kPools, "Thread pool full:", "Static_Poolfull", Rule::kUnsigned, at<&C::Pool_high>()),
    reservedBox(kPools, "Reserved 1"),
    spacer(kPools, 50, 1),
    column(kPools),
    heading(kPools, "Memory pool", "Static_Memorypool"),
    number(kPools, "Small memory block number:", "Static_Smallmemory", Rule::kInteger,
           at<&C::Mpool_small>()),
    number(kPools, "Middle memory block number:", "Static_Middlememory", Rule::kInteger,
           at<&C::Mpool_middle>()),
    number(kPools, "Big memory block number:", "Static_Bigmemory", Rule::kInteger,
           at<&C::Mpool_big>()),
    number(kPools, "Large memory block number:", "Static_Largememory", Rule::kInteger,
           at<&C::Mpool_large>()),
    reservedBox(kPools, "Reserved 1").tall(),
    // Page "http".
    column(kHttp),
    number(kHttp, "Max http sessions:", "Static_Maxhttpsession", Rule::kInteger,
           at<&C::http, &H::Max_session>()),
    number(kHttp, "Http ipv4 service port:", "Static_Ipv4port", Rule::kPort, at<&C::Http_portv4>()),
    number(kHttp, "Http ipv6 service port:", "Static_Ipv6port", Rule::kPort, at<&C::Http_portv6>()),
    group(kHttp),
    check(kHttp, "Enable https ipv4", "Check_Enablehttpsv4", at<&C::Enable_httpsv4>())
        .isSwitch(Switch::kHttpsV4),
    check(kHttp, "Enable https ipv6", "Check_Enablehttpsv6", at<&C::Enable_httpsv6>())
        .isSwitch(Switch::kHttpsV6),
    number(kHttp, "Https ipv4 service port:", "Static_Ipv4sslport", Rule::kPort,
           at<&C::Service_sslv4port>())
        .by(Switch::kHttpsV4),
    number(kHttp, "Https ipv6 service port:", "Static_Ipv6sslport", Rule::kPort,
           at<&C::Service_sslv6port>())
        .by(Switch::kHttpsV6),
    number(kHttp, "Http file send timeout(seconds):", "Static_Filesendtimeout", Rule::kInteger,
           at<&C::http, &H::File_sendtimeout>()),
    number(kHttp, "Http head get timeout(seconds):", "Static_Headgettimeout", Rule::kInteger,
           at<&C::http, &H::Get_timeout>()),
    number(kHttp, "Http mime type (10):", "Static_Httpmimetype", Rule::kInteger,
           at<&C::http, &H::Http_mimetype>())
        .whenEmpty(10),
    Setting{.page = kHttp,
            .piece = Piece::kReservedBox,
            .text = "Reserved1",
            .key = kReservedKey,
            .boxEnabled = true},
    spacer(kHttp, 50, 1),
    column(kHttp),
    group(kHttp),
    check(kHttp, "Http auto protect mode", "Check_Httpprotect",
          at<&C::http, &H::Http_protectmode>())
        .on(),
    check(kHttp, "Http 404 for bad file", "Check_Badfile404", at<&C::http, &H::Http_send404>())
        .on(),
    check(kHttp, "Http 404 for bad head", "Check_Badhead404", at<&C::http, &H::Http_badhead404>()),
    reservedCheck(kHttp, "Reserved 1"),
    reservedCheck(kHttp, "Reserved 2"),
    reservedCheck(kHttp, "Reserved 3"),
    reservedCheck(kHttp, "Reserved 4"),
    // Page "firewall".
    column(kWall),
    group(kWall),
    check(kWall, "Enable ipv4 firewall", "Check_Enableipv4", at<&C::Ipv4_ipwall>()).on().widened(),
    check(kWall, "Enable ipv6 firewall", "Check_Enableipv6", at<&C::Ipv6_ipwall>()).on().widened(),
    number(kWall, "Max try times", "Static_Maxtrytimes", Rule::kInteger, at<&C::Max_trytimes>()),
    number(kWall, "Keep black ip time(seconds):", "Static_Blackipkeeptime", Rule::k64Bit,
           at<&C::Record_seconds>()),
    shownOnly(kWall, "Normal keep time", "Static_Normalipkeeptime").by(Switch::kNever),
    number(kWall, "Loop scan time(seconds):", "Static_Maxrefreshtime", Rule::k64Bit,
           at<&C::Loop_scangapsec>()),
    number(kWall, "Max record items:", "Static_Maxlistnum", Rule::kInteger,
           at<&C::Ipwall_listnum>()),
    reservedBox(kWall, "Reserved 1"),
    spacer(kWall, 50, 0),
    column(kWall),
    group(kWall),
    check(kWall, "Ipv6 prefix mode block", "Check_Enableprefixipv6block",
          at<&C::Ipwall_prefixpblock>()),
    reservedCheck(kWall, "Reserved1"),
    reservedCheck(kWall, "Reserved 2"),
    filler(kWall),
    // Page "email".
    column(kMail),
    group(kMail),
    check(kMail, "Enable email ipv6 dns", "Check_Enablemail", at<&C::mail, &M::Enable_Sendmail>())
        .isSwitch(Switch::kMail),
    check(kMail, "Use ipv6 server first", "Check_Ipv6first", at<&C::mail, &M::Ipv6_Sendmail>())
        .by(Switch::kMail),
    check(kMail, "Enable smtp tls/ssl", "Check_Tlsserver", at<&C::mail, &M::Tls_Sendmail>())
        .on()
        .by(Switch::kMail),
    check(kMail, "System cert only", "Check_Syscertonly", at<&C::mail, &M::Cert_Verify>())
        .by(Switch::kMail),
    check(kMail, "Use ipv6 enum mode first", "Check_Enummode", at<&C::Probe_Enum>())
        .on()
        .by(Switch::kMail),
    reservedCheck(kMail, "Reserved 1"),
    reservedCheck(kMail, "Reserved 2"),
    reservedCheck(kMail, "Reserved 3"),
    filler(kMail),
    spacer(kMail, 50, 1),
    column(kMail),
    text(kMail, "Smtp server:", "Static_Server", at<&C::mail, &M::Server_addr>(), 500)
        .by(Switch::kMail),
    number(kMail, "Smtp port:", "Static_Port", Rule::kPort, at<&C::mail, &M::Server_port>())
        .keptWhenEmpty()
        .by(Switch::kMail),
    text(kMail, "User name:", "Static_Username", at<&C::mail, &M::Mail_username>(), 130)
        .by(Switch::kMail),
    text(kMail, "Password:", "Static_Password", at<&C::mail, &M::Mail_password>(), 130)
        .styled(wxTE_PASSWORD)
        .by(Switch::kMail),
    shownOnly(kMail, "Encoded password:", "Static_Secpass").styled(wxTE_READONLY).by(Switch::kMail),
    text(kMail, "Mail from:", "Static_Mailfrom", at<&C::mail, &M::Mail_from>(), 255)
        .by(Switch::kMail),
    text(kMail, "Mail to:", "Static_Receive", at<&C::mail, &M::Mail_sendto>(), 255)
        .by(Switch::kMail),
    text(kMail, "Mail cc:", "Static_Cc", at<&C::mail, &M::Mail_cc>(), 255).by(Switch::kMail),
    text(kMail, "Mail subject:", "Static_Subject", at<&C::mail, &M::Mail_subject>(), 255)
        .by(Switch::kMail),
    text(kMail, "Mail anti-crack key:", "Static_Encrypt", at<&C::mail, &M::Encode_string>(), 130)
        .styled(wxTE_PASSWORD)
        .by(Switch::kMail),
    reservedBox(kMail, "Reserved 1"),
    // Page "backup".
    column(kBackup),
    group(kBackup),
    check(kBackup, "Enable auto backup  ", "Check_Enablebackup", at<&C::Enable_backup>())
        .isSwitch(Switch::kBackup),
    check(kBackup, "Backup with modify time check", "Check_Samefiletime",
          at<&C::Backup_checktime>())
        .on()
        .by(Switch::kBackup),
    check(kBackup, "Backup with sync mode", "Check_Backupsyncmode", at<&C::Backup_syncmode>())
        .by(Switch::kBackup),
    check(kBackup, "No system and hidden files", "Check_Skipsysfile", at<&C::Backup_nosyshidden>())
        .disabled()
        .by(Switch::kBackup),
    reservedCheck(kBackup, "Reserved 2"),
    filler(kBackup),
    spacer(kBackup, 50, 0),
    column(kBackup),
    text(kBackup, "Backup from 1:", "Static_Bkfrom1", at<&C::Backup_source_1>(), kPathLongest)
        .browsing(Browse::kFolder, "Folder")
        .by(Switch::kBackup),
    text(kBackup, "Backup to 1:", "Static_Bkto1", at<&C::Backup_dest_1>(), kPathLongest)
        .browsing(Browse::kFolder, "Folder")
        .by(Switch::kBackup),
    text(kBackup, "Backup from 2:", "Static_Bkfrom2", at<&C::Backup_source_2>(), kPathLongest)
        .browsing(Browse::kFolder, "Folder")
        .by(Switch::kBackup),
    text(kBackup, "Backup to 2:", "Static_Bkto2", at<&C::Backup_dest_2>(), kPathLongest)
        .browsing(Browse::kFolder, "Folder")
        .by(Switch::kBackup),
    number(kBackup, "Backup execute hour:", "Static_Backupexectime", Rule::kInteger,
           at<&C::Backup_exectime>())
        .keptWhenEmpty()
        .by(Switch::kBackup),
    number(kBackup, "Backup time gap (hour):", "Static_Backuptimegap", Rule::kInteger,
           at<&C::Backup_gaphours>())
        .keptWhenEmpty()
        .by(Switch::kBackup),
    reservedBox(kBackup, "Reserved 1"),
    // Page "others".
    column(kOthers),
    group(kOthers),
    reservedCheck(kOthers, "Reserved 1"),
    spacer(kOthers, 50, 0),
    column(kOthers),
    text(kOthers, "Tls cert file:", "Static_Certfile", at<&C::TLS_certificatefile>(), kPathLongest)
        .browsing(Browse::kFile, "File"),
    text(kOthers, "Tls private key file:", "Static_Privatekeyfile", at<&C::Tls_privatekeyfile>(),
         kPathLongest)
        .browsing(Browse::kFile, "File"),
    text(kOthers, "Tls cert file password:", "Static_Privatekeypass", at<&C::Tls_privatekeypass>(),
         128)
        .styled(wxTE_PASSWORD),
    reservedBox(kOthers, "Reserved 1"),
};

// The type each rule reads and writes.
constexpr FieldType typeOf(Rule r) {
    switch (r) {
    // Both keep one byte per field. For the TLS choice this covers only the first field;
    // fieldsFitTheirRules() checks the second.
    case Rule::kFlag:
    case Rule::kTlsChoice: return FieldType::kU8;
    case Rule::k16Bit:
    case Rule::kPort: return FieldType::kU16;
    // Signedness counts: an unsigned field under kInteger is refused, and so is a signed one under
    // kUnsigned. Max_items carries shownUnsigned() yet has to keep kInteger, as its field is
    // signed.
    case Rule::kInteger: return FieldType::kI32;
    case Rule::kUnsigned:
    case Rule::kIndex: return FieldType::kU32;
    case Rule::k64Bit: return FieldType::kI64;
    case Rule::kText: return FieldType::kChars;
    // Rows without a setting come here and get kNone, which their empty field matches.
    case Rule::kNone: break;
    }
    return FieldType::kNone;
}

// Runs during compilation over the whole table, layout rows included, and gives up at the first
// mismatch, so the failed assertion does not say which row caused it.
constexpr bool fieldsFitTheirRules() {
    for (const Setting& s : kSettings) {
        // Take Rule::kPort with Max_items: typeOf() gives kU16, the field is kI32, and the result
        // is false. Fields of one type are not told apart, so swapping Backup_source_1 and
        // Backup_dest_1 would still pass.
        if (s.field.type != typeOf(s.rule)) return false;
        // The other rules use one field, so second matters for TLS choices alone; without this
        // test a wider login field would pass unnoticed.
        if (s.rule == Rule::kTlsChoice && s.second.type != FieldType::kU8) return false;
    }
    return true;
}
// Stops the build before a value can be stored at the wrong width, which could overwrite a
// neighbouring field or leave part of its own unset. A new rule needs its case in typeOf(), or
// rows that use it with a real field fail here.
static_assert(fieldsFitTheirRules(), "a setting's field has another type than its rule stores");

}  // namespace

// The span only views the table, which has static storage, so it stays valid for the whole run.
// Each call gives the same rows in the same order; DialogConfig depends on this when it pairs row
// i with m_rows[i]. The size counts layout rows too.
std::span<const Setting> settings() {
    return kSettings;
}

}  // namespace configtable
