// hostwarden-daemon, the real program, against the fake service: its commands, its cycle and its
// signals, with the exact requests the tray client sends.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <thread>

#include "ddns/Base64.h"
#include "ddns/Envelope.h"
#include "ddns/MachineIdentity.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/DaemonTest.h"
#include "fixtures/FakeService.h"
#include "fixtures/RunningService.h"
#include "fixtures/TestCertificates.h"
#include "fixtures/TempDir.h"
#include "settings/SettingsStore.h"

namespace {

using namespace std::chrono_literals;
using hwtest::ChildProcess;
using hwtest::ReadFileText;
using hwtest::Reply;
using hwtest::TempDir;

using hwtest::kAfterClosing;
using hwtest::kBeforeClosing;
using hwtest::kDaemon;
using hwtest::kHeadTail;
using hwtest::kTray;
using Daemon = hwtest::DaemonTest;

// With no settings stored, a plain run exits with 3, prints how to register, and sends no request
// at all.
TEST_F(Daemon, FirstRunWithoutAnAccountSaysHowToRegister) {
  const Ended run = RunToEnd({});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.output.find("register one with \"hostwarden-daemon register NAME\""), std::string::npos) << run.output;
  EXPECT_TRUE(service_.Requests().empty());
}

// One row of the table: the name typed on the command line, the standard input read as the
// password, the fake service's reply, the expected exit status and output pieces, and whether the
// account ends up stored.
struct RegisterCase {
  const char* what;
  const char* typedName;
  const char* input;
  const char* reply;  // null: nothing may be sent
  int status;
  std::vector<std::string> said;
  bool stored;
};

TEST_F(Daemon, RegisterChecksSendsAndStoresAsTheDialogDoes) {
  const std::vector<RegisterCase> cases = {
      {"right", "Alice-1", "s3cret!\n", "##Welcome aboard", 0,
       {"The name alice-1 is now registered.\n", "Message from the service: Welcome aboard\n",
        "Your host name is updated every ten minutes.\n"},
       true},
      {"taken", "bob", "s3cret!\n", "%%", 1, {"The name \"bob\" is not available."}, false},
      {"minus sign at the end", "bob-", "s3cret!\n", nullptr, 2, {"may not begin or end with a minus sign"}, false},
      {"too short", "bo", "s3cret!\n", nullptr, 2, {"must be at least 3 characters"}, false},
      {"a character the field refuses", "bo_b", "s3cret!\n", nullptr, 2, {"Name: 3 to 16 letters"}, false},
      {"short password", "bob", "abc\n", nullptr, 2, {"password must be at least 6 characters"}, false},
      {"no password at all", "bob", "", nullptr, 2, {"no password was given"}, false},
  };
  for (const RegisterCase& c : cases) {
    // Each case starts without a settings file, so an account stored by an earlier case cannot
    // make a later one look stored.
    std::filesystem::remove(scratch_.File("settings.db"));
    const std::size_t before = service_.Requests().size();
    // Only cases that reach the service queue a reply; for the others, the request count below
    // proves that nothing went out.
    if (c.reply) service_.Enqueue(Reply::Ok(c.reply));
    const Ended run = RunToEnd({"register", c.typedName}, c.input);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
    for (const std::string& said : c.said) EXPECT_NE(run.output.find(said), std::string::npos) << c.what << ": " << run.output;
    const auto requests = service_.Requests();
    // Exactly one request for a case with a reply, none otherwise: the name and password checks
    // fail with status 2 before anything is sent.
    ASSERT_EQ(requests.size(), before + (c.reply ? 1 : 0)) << c.what;
    if (c.reply) {
      // The successful case sends its typed name Alice-1 in lower case as alice-1; the taken case
      // sends bob as typed. Either way, the envelope holds the password without its newline.
      const std::string name = c.status == 0 ? "alice-1" : c.typedName;
      EXPECT_EQ(requests.back(), Post("/sj.php", hw::BuildEnvelope(name, "s3cret!", machine_))) << c.what;
    }
    hw::SettingsAccess settings;
    // An account counts as stored only when the settings open, REG exists and is set; the password
    // is kept Base64-encoded.
    const bool registered = settings.OpenSettings(false) && settings.SettingExists("REG") && settings.ReadFlag("REG");
    EXPECT_EQ(registered, c.stored) << c.what;
    if (c.stored) {
      EXPECT_EQ(settings.ReadText("username"), "alice-1");
      EXPECT_EQ(settings.ReadText("password"), hw::EncodeBase64("s3cret!"));
    }
  }
}

TEST_F(Daemon, RegisterWithTheServiceAwaySaysSo) {
  // Nothing is expected to answer on port 1 of the loopback address, so the connection fails and
  // the command exits with 4 and an ERROR line.
  const std::string away = "http://127.0.0.1:1";
  const Ended run = RunToEnd({"register", "carol"}, "s3cret!\n", {{"HOSTWARDEN_TEST_SERVICE_HOST", away}});
  EXPECT_EQ(run.status, 4) << run.output;
  EXPECT_NE(run.output.find("ERROR: "), std::string::npos) << run.output;
}

// With an https service prefix every request goes over TLS: a registration and a tick go through
// when the certificate holds, and one that does not is logged as the request's error.
TEST_F(Daemon, SpeaksToAnHttpsServiceAndLogsACertificateItRefuses) {
  // Both certificates come from a throwaway authority made with openssl, and SSL_CERT_FILE points
  // the daemon at that authority, so only the expired certificate fails.
  TempDir keys, data;
  const hwtest::TestAuthority authority(keys, "authority");
  const hwtest::IssuedCertificate valid = authority.Issue("valid", "IP:127.0.0.1");
  const hwtest::IssuedCertificate expired = authority.Issue("expired", "IP:127.0.0.1", hwtest::Validity::Expired);
  ASSERT_TRUE(valid.made && expired.made) << "openssl could not make the test certificates";
  // Each call starts a new TLS service with the given certificate over a database in its own
  // folder.
  const auto servedWith = [&](const hwtest::IssuedCertificate& served) {
    return std::make_unique<hwtest::RunningService>(
        "sqlite:" + data.File("dns.db"),
        std::vector<std::string>{"--tls-cert", served.certificate, "--tls-key", served.key});
  };
  const auto overTls = [&](const hwtest::RunningService& service) {
    return std::map<std::string, std::string>{
        {"HOSTWARDEN_TEST_SERVICE_HOST", "https://127.0.0.1:" + std::to_string(service.port())},
        {"SSL_CERT_FILE", authority.certificate()},
        {"HOSTWARDEN_TEST_TICKS", "1"}};
  };
  {
    const auto service = servedWith(valid);
    const Ended registered = RunToEnd({"register", "alice"}, "s3cret!\n", overTls(*service));
    EXPECT_EQ(registered.status, 0) << registered.output;
    EXPECT_NE(registered.output.find("The name alice is now registered.\n"), std::string::npos) << registered.output;
    // With one tick, two update lines appear: the start's check and the tick's, both naming the
    // loopback address the service sees.
    const Ended ticked = RunToEnd({}, {}, overTls(*service));
    EXPECT_EQ(ticked.status, 0) << ticked.output;
    EXPECT_EQ(Count(ticked.output, "Host name updated; it now points to 127.0.0.1."), 2u) << ticked.output;
  }
  // This daemon has no tick limit; the test watches its output file for up to 30 seconds until the
  // handshake error shows up.
  const auto refusing = servedWith(expired);
  auto environment = overTls(*refusing);
  // merge keeps keys already present, so the TLS host, the certificate file and the tick count win
  // over the fixture's defaults.
  environment.merge(Environment());
  ChildProcess daemon(kDaemon, scratch_.path(), environment, {}, scratch_.File("output"));
  // The error must be a line of its own: the start or a newline, a bracketed stamp with no bracket
  // or newline inside, then the exact text.
  const std::regex logged(R"((^|\n)\[[^\]\n]+\] ERROR: TLS handshake failed: certificate has expired\n)");
  EXPECT_TRUE(hwtest::WaitUntil([&] { return std::regex_search(ReadFileText(scratch_.File("output")), logged); }, 30s))
      << ReadFileText(scratch_.File("output"));
}

// Installed with the project's repository as an apt source, the daemon says how to upgrade.
TEST_F(Daemon, ANewerVersionNamesTheUpgradeWhenTheRepositoryIsASource) {
  StoreAccount("alice", "secret");
  // The start's check takes three replies and the tick four; the tick's third reply answers its
  // request for / and names the newer version.
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "##203.0.113.9abcdefg"}) service_.Enqueue(Reply::Ok(reply));
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "1.3.0.9", "##203.0.113.9abcdefg"})
    service_.Enqueue(Reply::Ok(reply));
  // With a deb sources file named by HOSTWARDEN_TEST_APT_SOURCE, the advice names sudo apt upgrade
  // instead of the package manager wording expected in the next test.
  const std::string source = scratch_.Write("hostwarden.sources", "Types: deb\n");
  const Ended run = RunToEnd({}, {}, {{"HOSTWARDEN_TEST_TICKS", "1"}, {"HOSTWARDEN_TEST_APT_SOURCE", source}});
  EXPECT_EQ(Count(run.output, "Version 1.3.0.9 is available; install it with \"sudo apt upgrade\"."), 1u) << run.output;
}

TEST_F(Daemon, TicksSendTheClientsRequestsInOrderAndStatusShowsTheLastReply) {
  StoreAccount("alice", "secret");
  const std::string envelope = hw::BuildEnvelope("alice", "secret", machine_);
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "##203.0.113.9abcdefg"}) service_.Enqueue(Reply::Ok(reply));
  // Each tick's four replies follow its requests in order: two time queries, the request for /,
  // then the update.
  for (int tick = 0; tick < 2; ++tick) {
    // A newer version on both ticks: said once, never downloaded.
    for (const char* reply : {kBeforeClosing, kBeforeClosing, "1.3.0.9", "##203.0.113.10abcdefg"})
      service_.Enqueue(Reply::Ok(reply));
  }
  const Ended run = RunToEnd({}, {}, {{"HOSTWARDEN_TEST_TICKS", "2"}});
  EXPECT_EQ(run.status, 0) << run.output;

  // The start's requests differ from the ticks' in Get's second argument, and only ticks ask for
  // /; the whole list must match in order.
  std::vector<std::string> expected = {Get("/now.php", false), Get("/now.php", false), Post("/fo.php", envelope)};
  for (int tick = 0; tick < 2; ++tick) {
    expected.insert(expected.end(), {Get("/now.php", true), Get("/now.php", true), Get("/", true),
                                     Post("/fo.php", envelope)});
  }
  EXPECT_EQ(service_.Requests(), expected);
  EXPECT_NE(run.output.find("Host name updated; it now points to 203.0.113.9.\n"), std::string::npos) << run.output;
  EXPECT_EQ(Count(run.output, "Version 1.3.0.9 is available; install it with your package manager."), 1u)
      << run.output;
  EXPECT_EQ(Count(run.output, "[Notification] Our DDNS service will be "), 3u) << "a countdown line after each query";

  const Ended status = RunToEnd({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.output, "Account: alice\nHost name: alice.hostwarden.test\nMachine id: " + machine_ +
                               "\nBoth address families: off\nAddress watch: off"
                               "\nLast reply: [Saturday 10:00] Host name updated; it now points to 203.0.113.10.\n"
                               "Replied at: 2013-06-15 10:00:00 (service clock)\n");
}

// The cases run in order, and each one starts from the choices the ones before it left.
struct SetCase {
  std::vector<std::string> arguments;
  int status;
  const char* statusLines;  // what "status" says of the choices after it
};

TEST_F(Daemon, SetKeepsTheChoicesInTheSettingsAndStatusSaysThem) {
  StoreAccount("alice", "secret");
  // A rejected value (yes) or an unknown choice (remind) exits with 2 and leaves the choices as
  // the previous case left them.
  const std::vector<SetCase> cases = {
      {{"set", "dual-stack", "on"}, 0, "Both address families: on\nAddress watch: off\n"},
      {{"set", "watch-address", "on"}, 0, "Both address families: on\nAddress watch: on\n"},
      {{"set", "dual-stack", "off"}, 0, "Both address families: off\nAddress watch: on\n"},
      {{"set", "dual-stack", "yes"}, 2, "Both address families: off\nAddress watch: on\n"},
      {{"set", "remind", "on"}, 2, "Both address families: off\nAddress watch: on\n"},
  };
  for (const SetCase& c : cases) {
    EXPECT_EQ(RunToEnd(c.arguments).status, c.status) << c.arguments[1] << " " << c.arguments[2];
    const Ended status = RunToEnd({"status"});
    EXPECT_NE(status.output.find(c.statusLines), std::string::npos) << status.output;
  }
  // A value of another type fails as every number of the settings does.
  {
    hw::SettingsAccess settings;
    ASSERT_TRUE(settings.OpenSettings(true));
    // Text stored where a flag belongs makes status exit with 5 and name the entry.
    settings.WriteText("DualStack", "on");
  }
  const Ended status = RunToEnd({"status"});
  EXPECT_EQ(status.status, 5);
  EXPECT_NE(status.output.find("Invalid data type for 'DualStack'"), std::string::npos) << status.output;
}

TEST_F(Daemon, StatusRefusesALastReplyFileItDidNotWrite) {
  StoreAccount("alice", "secret");
  const std::string file = scratch_.File("daemon-last-reply");
  // Each case plants something at the last reply's name that the daemon's own writer would not
  // leave: a record over its size limit, one without its second line, a link, a folder.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"too long", [&] { std::ofstream(file) << "2013-06-15 10:00:00\n" << std::string(5000, 'x') << "\n"; }},
      {"one line", [&] { std::ofstream(file) << "2013-06-15 10:00:00"; }},
      {"a link", [&] { std::filesystem::create_symlink(scratch_.File("settings.db"), file); }},
      {"a folder", [&] { std::filesystem::create_directory(file); }},
  };
  for (const auto& [what, plant] : cases) {
    // remove_all also clears a folder left by the previous case.
    std::filesystem::remove_all(file);
    plant();
    const Ended status = RunToEnd({"status"});
    // status still exits with 0 and reports no reply rather than show what was planted.
    EXPECT_EQ(status.status, 0) << what;
    EXPECT_NE(status.output.find("\nLast reply: none yet\n"), std::string::npos) << what << ": " << status.output;
  }
}

// What a member of the settings folder's group may put at the last reply's name: a FIFO (whose open
// for writing would wait for a reader), a link, a hard link to another file of the user's, a folder. None makes the daemon wait past SIGTERM or
// write elsewhere; the FIFO and the links are replaced by a record file of the daemon's own.
TEST_F(Daemon, NothingAtTheLastReplysNameHoldsTheDaemon) {
  StoreAccount("alice", "secret");
  const std::string file = scratch_.File("daemon-last-reply");
  const std::string victim = scratch_.File("victim");
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool replaced;
  };
  // replaced: the daemon must put a record file of its own in place. It cannot do that over a
  // folder, so there it must log that it cannot save.
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0660), 0); }, true},
      {"a link", [&] { std::filesystem::create_symlink(victim, file); }, true},
      {"a hard link to a file of the user's", [&] { std::filesystem::create_hard_link(victim, file); }, true},
      {"a folder", [&] { std::filesystem::create_directory(file); }, false},
  };
  for (const Case& c : cases) {
    // The victim file is written again in each round, so the check below shows whether the daemon
    // wrote through a link to it.
    std::ofstream(victim) << "victim";
    std::filesystem::remove_all(file);
    c.plant();
    for (const char* reply : {kBeforeClosing, kBeforeClosing, "##203.0.113.9abcdefg"}) service_.Enqueue(Reply::Ok(reply));
    const std::string output = scratch_.File(std::string("output-") + c.what);
    ChildProcess daemon(kDaemon, scratch_.path(), Environment(), {}, output);
    // A record the daemon writes is exactly 1024 bytes, so a regular file of that size at the name
    // shows that the planted one was replaced.
    const auto saved = [&] {
      return c.replaced ? std::filesystem::is_regular_file(file) && std::filesystem::file_size(file) == 1024
                        : ReadFileText(output).find("cannot save") != std::string::npos;
    };
    // Polls at most 100 times, 50 ms apart, about five seconds in all.
    for (int wait = 0; wait < 100 && !saved(); ++wait) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(saved()) << c.what << ": " << ReadFileText(output);
    // A clean exit within a second shows that no open of the planted name is still pending.
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitForExit(1s), 0) << c.what << ": within a second";
    EXPECT_EQ(ReadFileText(victim), "victim") << c.what;
    const Ended status = RunToEnd({"status"});
    // The update shows in status only when the record was replaced; for the folder there is no
    // record to read.
    const bool shown = status.output.find("Host name updated; it now points to 203.0.113.9.") != std::string::npos;
    EXPECT_EQ(shown, c.replaced) << c.what << ": " << status.output;
  }
}

// A record written over a longer file leaves a record, not the rest of the old file; the service's
// words reach the terminal with their control bytes shown, not obeyed.
TEST_F(Daemon, TheLastReplyIsWrittenWholeAndShownWithoutControlBytes) {
  StoreAccount("alice", "secret");
  // 5000 bytes at the name, more than a record: a write that did not truncate would leave the tail
  // of x's after its 1024 bytes.
  std::ofstream(scratch_.File("daemon-last-reply")) << std::string(5000, 'x');
  // The reply puts control bytes where the address goes. The literal is split because a hex escape
  // would otherwise take the a to f letters that follow as part of its value.
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "##\x1b]0;owned\x07" "abcdefg"})
    service_.Enqueue(Reply::Ok(reply));
  const std::string output = scratch_.File("output");
  ChildProcess daemon(kDaemon, scratch_.path(), Environment(), {}, output);
  const auto saved = [&] { return std::filesystem::file_size(scratch_.File("daemon-last-reply")) == 1024; };
  for (int wait = 0; wait < 100 && !saved(); ++wait) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(saved()) << ReadFileText(output);
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(1s), 0);
  const Ended status = RunToEnd({"status"});
  // status prints the control bytes as escaped text, and no raw ESC byte may appear anywhere in
  // its output.
  EXPECT_NE(status.output.find("\nLast reply: [Saturday 10:00] Host name updated; it now points to "
                               "\\x1b]0;owned\\x07.\n"),
            std::string::npos)
      << status.output;
  EXPECT_EQ(status.output.find('\x1b'), std::string::npos);
}

TEST_F(Daemon, HangUpReadsTheAccountAgainAndChecksAtOnce) {
  StoreAccount("alice", "secret");
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "##203.0.113.9abcdefg", "##203.0.113.9abcdefg"})
    service_.Enqueue(Reply::Ok(reply));
  auto environment = Environment();
  environment.erase("HOSTWARDEN_TEST_SPEEDUP");  // no tick comes between
  ChildProcess daemon(kDaemon, scratch_.path(), environment, {}, scratch_.File("output"));
  // The account is changed and SIGHUP is sent only once the daemon is waiting for its first tick.
  ASSERT_TRUE(WaitingForTheFirstTick());
  StoreAccount("bob", "secret2");
  daemon.Signal(SIGHUP);
  // Four replies are queued: three for the start's check and one for the check that the hang-up
  // causes, which must already carry bob's account.
  ASSERT_TRUE(service_.WaitForRequests(4));
  EXPECT_EQ(service_.Requests()[3], Post("/fo.php", hw::BuildEnvelope("bob", "secret2", machine_)));
  EXPECT_FALSE(daemon.WaitForExit(0ms).has_value()) << "it keeps running";
}

TEST_F(Daemon, ClosedServiceIsLoggedAndNothingIsSent) {
  StoreAccount("alice", "secret");
  // Every reply reports the closing, so each check stops after its two time queries, at the start
  // and at the tick, and no update is posted.
  for (int i = 0; i < 4; ++i) service_.Enqueue(Reply::Ok(kAfterClosing));
  const Ended run = RunToEnd({}, {}, {{"HOSTWARDEN_TEST_TICKS", "1"}});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(service_.Requests(), (std::vector<std::string>{Get("/now.php", false), Get("/now.php", false),
                                                           Get("/now.php", false), Get("/now.php", false)}));
  EXPECT_EQ(Count(run.output, "has been closed"), 2u) << "at the start and at the tick: " << run.output;
}

// Built for a service that has announced no closing, the daemon keeps the name up to date on today's
// clock: a check at the start and at the tick, and neither a countdown nor a closing line.
TEST_F(Daemon, WithoutAnAnnouncedClosingTodaysClockIsChecked) {
  StoreAccount("alice", "secret");
  // Seven replies in request order: the start's two time queries and update, then the tick's two
  // time queries, its answer to /, and its update.
  const char* today = "2026\n12\n13\n2\n0\n0\n";
  const char* updated = "##198.51.100.7abcdefg";
  for (const char* reply : {today, today, updated, today, today, "1.3.0.0", updated}) service_.Enqueue(Reply::Ok(reply));
  const Ended run = RunToEnd({}, {}, {{"HOSTWARDEN_TEST_TICKS", "1"}, {"HOSTWARDEN_TEST_CLOSING_DATE", "none"}});
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(service_.Requests().size(), 7u) << run.output;
  // The last request is checked only as an update post by its prefix; its envelope is not
  // compared.
  EXPECT_EQ(service_.Requests()[6].substr(0, 13), "POST /fo.php ");
  EXPECT_EQ(Count(run.output, "it now points to 198.51.100.7."), 2u) << run.output;
  EXPECT_EQ(Count(run.output, "closed"), 0u) << run.output;
  EXPECT_EQ(Count(run.output, "[Notification]"), 0u) << run.output;
}

TEST_F(Daemon, UnreachableAtStartIsTriedAgain) {
  StoreAccount("alice", "secret");
  service_.Enqueue(Reply::Raw(""));  // the connection closes unanswered
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "##203.0.113.9abcdefg"}) service_.Enqueue(Reply::Ok(reply));
  ChildProcess daemon(kDaemon, scratch_.path(), Environment(), {}, scratch_.File("output"));
  ASSERT_TRUE(WaitingForTheFirstTick());
  // Four requests: the one closed unanswered, then the three of the next check, which succeeds.
  EXPECT_EQ(service_.Requests().size(), 4u);
  EXPECT_NE(ReadFileText(scratch_.File("output")).find(" ERROR: "), std::string::npos);
  EXPECT_NE(ReadFileText(scratch_.File("output")).find("it now points to 203.0.113.9."), std::string::npos);
}

TEST_F(Daemon, ReleaseDeletesTheAccountThenTellsTheService) {
  StoreAccount("alice", "secret");
  // Without --yes and with no terminal to confirm, release refuses with 2 before any request.
  const Ended unconfirmed = RunToEnd({"release"});
  EXPECT_EQ(unconfirmed.status, 2) << "nobody at a terminal to ask: " << unconfirmed.output;
  EXPECT_TRUE(service_.Requests().empty());

  service_.Enqueue(Reply::Ok(kBeforeClosing));
  service_.Enqueue(Reply::Ok("^^"));
  // One time query precedes the release post, where a check sends two.
  const Ended run = RunToEnd({"release", "--yes"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(service_.Requests(), (std::vector<std::string>{Get("/now.php", false),
                                                           Post("/lk.php", hw::BuildEnvelope("alice", "secret", machine_))}));
  EXPECT_NE(run.output.find("Domain name released\n"), std::string::npos) << run.output;
  hw::SettingsAccess settings;
  EXPECT_FALSE(settings.OpenSettings(false)) << "the key is gone";
  // Afterwards status finds no account and exits with 3, as on a first run.
  EXPECT_EQ(RunToEnd({"status"}).status, 3);
}

TEST_F(Daemon, ReleaseWithTheServiceAwayKeepsTheAccount) {
  StoreAccount("alice", "secret");
  // With the service unreachable, release exits with 4, and REG is still set afterwards.
  const Ended run = RunToEnd({"release", "--yes"}, {}, {{"HOSTWARDEN_TEST_SERVICE_HOST", "http://127.0.0.1:1"}});
  EXPECT_EQ(run.status, 4) << run.output;
  hw::SettingsAccess settings;
  EXPECT_TRUE(settings.OpenSettings(false) && settings.ReadFlag("REG"));
}

TEST_F(Daemon, TerminationDuringAWaitingRequestEndsAtOnceAndFreesTheSettings) {
  StoreAccount("alice", "secret");
  // A silent reply leaves the first request unanswered, so SIGTERM reaches the daemon while it
  // waits on that request.
  service_.Enqueue(Reply::Silent());
  ChildProcess daemon(kDaemon, scratch_.path(), Environment(), {}, scratch_.File("output"));
  ASSERT_TRUE(service_.WaitForRequests(1));
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(1s), 0) << "within a second, cleanly";
  // Taking an exclusive flock on the settings folder without blocking succeeds only if the exited
  // daemon no longer holds one there.
  const int folder = ::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0) << "the settings are free again";
  ::close(folder);
}

TEST_F(Daemon, TrayClientAndDaemonNeverKeepOneSettingsFileTogether) {
  StoreAccount("alice", "secret");
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "##203.0.113.9abcdefg"}) service_.Enqueue(Reply::Ok(reply));
  {
    ChildProcess daemon(kDaemon, scratch_.path(), Environment(), {}, scratch_.File("output"));
    ASSERT_TRUE(WaitingForTheFirstTick());
    auto environment = Environment();
    // offscreen lets the tray client run without a display, and the trace file records its message
    // boxes instead of blocking on them.
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["HOSTWARDEN_TEST_TRACE"] = scratch_.File("tray.trace");
    ChildProcess tray(kTray, scratch_.path(), environment);
    // While the daemon holds the account, the tray shows one information box and exits with 0.
    EXPECT_EQ(tray.WaitForExit(60s), 0);
    EXPECT_EQ(ReadFileText(scratch_.File("tray.trace")),
              "box information [Information] Another Hostwarden program already keeps this computer's name up to "
              "date, so this one closes.\n");
  }
  // The other way round: the tray client runs, the daemon refuses.
  for (const char* reply : {kBeforeClosing, kBeforeClosing, "##203.0.113.9abcdefg"}) service_.Enqueue(Reply::Ok(reply));
  auto environment = Environment();
  environment["QT_QPA_PLATFORM"] = "offscreen";
  environment["HOSTWARDEN_TEST_TRACE"] = scratch_.File("tray2.trace");
  ChildProcess tray(kTray, scratch_.path(), environment);
  // The trace reaching the event loop shows the tray is up and holding the settings before the
  // daemon starts.
  ASSERT_TRUE(hwtest::WaitUntil(
      [&] { return ReadFileText(scratch_.File("tray2.trace")).find("event loop") != std::string::npos; }, 60s));
  const Ended run = RunToEnd({});
  // The daemon then refuses with status 6 and names both kinds of program that could hold the
  // account.
  EXPECT_EQ(run.status, 6);
  EXPECT_NE(run.output.find("another Hostwarden program (the tray client or a daemon) already keeps the account"),
            std::string::npos)
      << run.output;
}

}  // namespace
