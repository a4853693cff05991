// Finished measurements into the archive, and into a local spool while the
// archive cannot be reached. A spooled measurement leaves the spool only
// after its store committed; a crash in between stores it again, which the
// archive takes as unchanged.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "archive/ArchiveInternal.h"

namespace kyvo {

using namespace archive_detail;

namespace {

// The classes waiting in the spool, as bytes: counts and lengths as four
// bytes, limits as the eight bytes of their double, all little-endian.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void putText(std::string& out, const std::string& s) {
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

std::string EncodeClasses(const std::vector<TResultClasses>& classes) {
    std::string out;
    putU32(out, static_cast<std::uint32_t>(classes.size()));
    for (const TResultClasses& c : classes) {
        putText(out, c.TestName);
        putText(out, c.LotNr);
        putText(out, c.ResultName);
        putU32(out, static_cast<std::uint32_t>(c.Limits.size()));
        for (const TResultClassLimit& l : c.Limits) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &l.LowerThan, sizeof bits);
            putU32(out, static_cast<std::uint32_t>(bits));
            putU32(out, static_cast<std::uint32_t>(bits >> 32));
            putText(out, l.Name);
        }
    }
    return out;
}

// Empty for bytes that are not such a list: what cannot be read is
// dropped, as the next read of a device gives it again.
std::vector<TResultClasses> DecodeClasses(std::string_view bytes) {
    std::size_t at = 0;
    bool ok = true;
    const auto u32 = [&]() -> std::uint32_t {
        if (bytes.size() - at < 4) {
            ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        at += 4;
        return v;
    };
    const auto text = [&]() -> std::string {
        const std::uint32_t n = u32();
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return {};
        }
        std::string s(bytes.substr(at, n));
        at += n;
        return s;
    };
    std::vector<TResultClasses> out;
    const std::uint32_t count = u32();
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        TResultClasses c;
        c.TestName = text();
        c.LotNr = text();
        c.ResultName = text();
        const std::uint32_t limits = u32();
        for (std::uint32_t k = 0; ok && k < limits; ++k) {
            const std::uint64_t low = u32();
            const std::uint64_t bits = low | (std::uint64_t{u32()} << 32);
            TResultClassLimit l;
            std::memcpy(&l.LowerThan, &bits, sizeof bits);
            l.Name = text();
            c.Limits.push_back(std::move(l));
        }
        out.push_back(std::move(c));
    }
    if (!ok || at != bytes.size()) return {};
    return out;
}

}  // namespace

struct TArchiveFeed::TImpl {
    std::string Location;
    std::string SpoolPath;
    TArchiveActor Actor;
    std::unique_ptr<IArchive> Archive;
    bool LisQueueing = false;
    bool LisQueueControls = true;
    sqlite3* Spool = nullptr;

    ~TImpl() {
        if (Spool) sqlite3_close_v2(Spool);
    }

    [[noreturn]] void SpoolFail(const std::string& why) const {
        throw TArchiveError(EArchiveErrorKind::Failed,
                            "The archive spool " + SpoolPath + " failed: " + why);
    }

    void SpoolExec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(Spool, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string why = err ? err : sqlite3_errmsg(Spool);
            sqlite3_free(err);
            SpoolFail(why);
        }
    }

    struct TStmt {
        sqlite3_stmt* S = nullptr;
        ~TStmt() { sqlite3_finalize(S); }
    };

    void Prepare(TStmt& st, const char* sql) {
        if (sqlite3_prepare_v2(Spool, sql, -1, &st.S, nullptr) != SQLITE_OK)
            SpoolFail(sqlite3_errmsg(Spool));
    }

    void OpenSpool() {
        if (Spool) return;
        std::string reason;
        const std::filesystem::path p(SpoolPath);
        if (p.has_parent_path() && !MakePrivateFolders(p.parent_path().string(), reason))
            SpoolFail(reason);
        const int fd = ::open(SpoolPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) SpoolFail(std::strerror(errno));
        ::close(fd);
        if (sqlite3_open_v2(SpoolPath.c_str(), &Spool, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
            const std::string why = Spool ? sqlite3_errmsg(Spool) : "out of memory";
            if (Spool) sqlite3_close_v2(Spool);
            Spool = nullptr;
            SpoolFail(why);
        }
        sqlite3_busy_timeout(Spool, 10000);
        SpoolExec("PRAGMA journal_mode = WAL");
        SpoolExec("PRAGMA synchronous = FULL");
        SpoolExec(
            "CREATE TABLE IF NOT EXISTS spool(id INTEGER PRIMARY KEY AUTOINCREMENT, spooled TEXT "
            "NOT NULL, "
            "test_id TEXT NOT NULL, data BLOB NOT NULL, comment_edited INTEGER NOT NULL, serial "
            "TEXT NOT NULL, "
            "firmware TEXT NOT NULL, eeprom_version TEXT NOT NULL, source TEXT NOT NULL, "
            "location TEXT NOT NULL DEFAULT '')");
        // One spool serves every archive the user works with: each waiting
        // measurement goes only into the archive it was meant for. Beside
        // measurements it keeps the user's comment edits, in the order they
        // were made, so an edit never lands before its measurement.
        const std::pair<const char*, const char*> added[] = {
            {"location", "ALTER TABLE spool ADD COLUMN location TEXT NOT NULL DEFAULT ''"},
            {"kind", "ALTER TABLE spool ADD COLUMN kind TEXT NOT NULL DEFAULT 'set'"},
        };
        for (const auto& [column, alter] : added) {
            bool has = false;
            TStmt st;
            Prepare(st, "PRAGMA table_info(spool)");
            while (sqlite3_step(st.S) == SQLITE_ROW) {
                const auto* name = sqlite3_column_text(st.S, 1);
                if (name && std::strcmp(reinterpret_cast<const char*>(name), column) == 0)
                    has = true;
            }
            if (!has) SpoolExec(alter);
        }
    }

    void PutComment(const std::string& testId, const std::string& comment) {
        OpenSpool();
        TStmt st;
        Prepare(st,
                "INSERT INTO spool(spooled, test_id, data, comment_edited, serial, firmware, "
                "eeprom_version, source, location, kind) VALUES (?, ?, ?, 1, '', '', '', '', ?, "
                "'comment')");
        const std::string now = NowIso();
        sqlite3_bind_text(st.S, 1, now.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st.S, 2, testId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st.S, 3, comment.data(), static_cast<int>(comment.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(st.S, 4, Location.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st.S) != SQLITE_DONE) SpoolFail(sqlite3_errmsg(Spool));
    }

    void PutClasses(const std::vector<TResultClasses>& classes) {
        if (classes.empty()) return;
        OpenSpool();
        TStmt st;
        Prepare(st,
                "INSERT INTO spool(spooled, test_id, data, comment_edited, serial, firmware, "
                "eeprom_version, source, location, kind) VALUES (?, '', ?, 0, '', '', '', '', ?, "
                "'classes')");
        const std::string now = NowIso();
        const std::string data = EncodeClasses(classes);
        sqlite3_bind_text(st.S, 1, now.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st.S, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st.S, 3, Location.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st.S) != SQLITE_DONE) SpoolFail(sqlite3_errmsg(Spool));
    }

    void Put(const std::vector<const TMeasureSet*>& sets, std::size_t from,
             const TArchiveDevice& device, EArchiveSource source) {
        if (from >= sets.size()) return;
        OpenSpool();
        SpoolExec("BEGIN IMMEDIATE");
        try {
            TStmt st;
            Prepare(st,
                    "INSERT INTO spool(spooled, test_id, data, comment_edited, serial, firmware, "
                    "eeprom_version, source, location) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            const std::string now = NowIso();
            for (std::size_t i = from; i < sets.size(); ++i) {
                const std::string data = EncodeSet(*sets[i]);
                const std::string src = ArchiveSourceName(source);
                sqlite3_bind_text(st.S, 1, now.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st.S, 2, sets[i]->TestID.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(st.S, 3, data.data(), static_cast<int>(data.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int(st.S, 4, sets[i]->CommentEdited ? 1 : 0);
                sqlite3_bind_text(st.S, 5, device.Serial.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st.S, 6, device.Firmware.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st.S, 7, device.EepromVersion.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st.S, 8, src.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(st.S, 9, Location.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(st.S) != SQLITE_DONE) SpoolFail(sqlite3_errmsg(Spool));
                sqlite3_reset(st.S);
            }
            SpoolExec("COMMIT");
        } catch (...) {
            sqlite3_exec(Spool, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Measurements and comment edits that wait; withClasses counts the
    // waiting classes too, which are no measurement of the user's.
    std::size_t Waiting(bool withClasses = false) {
        if (!Spool && !std::filesystem::exists(SpoolPath)) return 0;
        OpenSpool();
        TStmt st;
        Prepare(st, withClasses
                        ? "SELECT COUNT(*) FROM spool WHERE location = ?"
                        : "SELECT COUNT(*) FROM spool WHERE location = ? AND kind <> 'classes'");
        sqlite3_bind_text(st.S, 1, Location.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st.S) != SQLITE_ROW) SpoolFail(sqlite3_errmsg(Spool));
        return static_cast<std::size_t>(sqlite3_column_int64(st.S, 0));
    }

    // Oldest first, one at a time; throws what the archive throws.
    void DeliverSpool(TFeedOutcome& out) {
        if (!Spool && !std::filesystem::exists(SpoolPath)) return;
        OpenSpool();
        for (;;) {
            std::int64_t id = 0;
            TMeasureSet set;
            std::optional<std::string> commentFor;  // a comment edit for this identity
            std::string comment;
            std::optional<std::vector<TResultClasses>> classes;
            TArchiveDevice dev;
            EArchiveSource source = EArchiveSource::DeviceRead;
            {
                TStmt st;
                Prepare(
                    st,
                    "SELECT id, data, comment_edited, serial, firmware, eeprom_version, source, "
                    "kind, test_id FROM spool WHERE location = ? ORDER BY id LIMIT 1");
                sqlite3_bind_text(st.S, 1, Location.c_str(), -1, SQLITE_TRANSIENT);
                const int rc = sqlite3_step(st.S);
                if (rc == SQLITE_DONE) return;
                if (rc != SQLITE_ROW) SpoolFail(sqlite3_errmsg(Spool));
                id = sqlite3_column_int64(st.S, 0);
                const auto* p = static_cast<const char*>(sqlite3_column_blob(st.S, 1));
                const std::string_view bytes(
                    p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.S, 1)));
                const auto* kind = sqlite3_column_text(st.S, 7);
                if (kind && std::strcmp(reinterpret_cast<const char*>(kind), "comment") == 0) {
                    const auto* t = sqlite3_column_text(st.S, 8);
                    commentFor = t ? reinterpret_cast<const char*>(t) : "";
                    comment = std::string(bytes);
                } else if (kind &&
                           std::strcmp(reinterpret_cast<const char*>(kind), "classes") == 0) {
                    classes = DecodeClasses(bytes);
                } else {
                    set = DecodeSet(bytes);
                }
                set.CommentEdited = sqlite3_column_int(st.S, 2) != 0;
                auto text = [&](int c) {
                    const auto* t = sqlite3_column_text(st.S, c);
                    return std::string(t ? reinterpret_cast<const char*>(t) : "");
                };
                dev.Serial = text(3);
                dev.Firmware = text(4);
                dev.EepromVersion = text(5);
                const std::string src = text(6);
                for (auto s : {EArchiveSource::DeviceRead, EArchiveSource::Measurement,
                               EArchiveSource::ImportedFile}) {
                    if (ArchiveSourceName(s) == src) source = s;
                }
            }
            if (classes) {
                Archive->KeepResultClasses(*classes);
            } else if (commentFor) {
                // An edit of a measurement this archive does not hold has
                // nothing to change.
                if (const auto m = Archive->FindByTestId(*commentFor))
                    Archive->SetComment(*m, comment, Actor);
            } else {
                const EStoreOutcome o = Archive->Store(set, dev, source, Actor);
                ++out.Stored;
                if (o == EStoreOutcome::Added) ++out.Added;
            }
            TStmt del;
            Prepare(del, "DELETE FROM spool WHERE id = ?");
            sqlite3_bind_int64(del.S, 1, id);
            if (sqlite3_step(del.S) != SQLITE_DONE) SpoolFail(sqlite3_errmsg(Spool));
        }
    }

    // An archive that took a connection time-out to fail (a server or a
    // network that does not answer at all) is left alone for a while: what
    // comes meanwhile goes straight to the spool instead of each measurement
    // and edit waiting out the same time-out in front of the user. One that
    // refuses at once is tried every time.
    std::chrono::steady_clock::time_point QuietUntil{};
    std::string QuietWhy;
    static constexpr auto kSlowFailure = std::chrono::seconds(1);
    static constexpr auto kQuietFor = std::chrono::seconds(60);

    bool Quiet() const { return std::chrono::steady_clock::now() < QuietUntil; }

    void Failed(const TArchiveError& e, std::chrono::steady_clock::time_point began) {
        const auto now = std::chrono::steady_clock::now();
        if (e.Kind != EArchiveErrorKind::Unreachable || now - began < kSlowFailure) return;
        QuietUntil = now + kQuietFor;
        QuietWhy = e.what();
        // A connection that went dead is not used again; the next try
        // connects anew.
        Archive.reset();
    }

    void EnsureArchive() {
        if (!Archive) Archive = OpenArchive(Location);
        Archive->SetLisQueueing(LisQueueing);
        Archive->SetLisQueueControls(LisQueueControls);
    }
};

TArchiveFeed::TArchiveFeed(std::string location, std::string spoolPath, TArchiveActor actor)
    : impl_(std::make_unique<TImpl>()) {
    impl_->Location = location.empty() ? DefaultArchiveLocation() : std::move(location);
    impl_->SpoolPath = spoolPath.empty() ? DefaultSpoolPath() : std::move(spoolPath);
    impl_->Actor = std::move(actor);
}

TArchiveFeed::~TArchiveFeed() = default;

TFeedOutcome TArchiveFeed::Feed(const std::vector<const TMeasureSet*>& sets,
                                const TArchiveDevice& device, EArchiveSource source,
                                const std::vector<TResultClasses>& classes) {
    for (const TMeasureSet* s : sets) {
        if (!s || s->TestID.empty()) {
            throw TArchiveError(EArchiveErrorKind::BadInput,
                                "A measurement without identity text cannot be archived.");
        }
    }
    TFeedOutcome out;
    if (impl_->Quiet()) {
        out.Unreachable = true;
        out.Error = impl_->QuietWhy;
        impl_->Put(sets, 0, device, source);
        impl_->PutClasses(classes);
        out.Spooled = impl_->Waiting();
        return out;
    }
    const auto began = std::chrono::steady_clock::now();
    std::size_t next = 0;
    try {
        impl_->EnsureArchive();
        // What waited comes first, so that the archive sees the order of
        // measuring.
        impl_->DeliverSpool(out);
        for (; next < sets.size(); ++next) {
            const EStoreOutcome o =
                impl_->Archive->Store(*sets[next], device, source, impl_->Actor);
            ++out.Stored;
            if (o == EStoreOutcome::Added) ++out.Added;
        }
        impl_->Archive->KeepResultClasses(classes);
    } catch (const TArchiveError& e) {
        // Whatever keeps the archive from taking them, the measurements are
        // kept until it does.
        out.Unreachable = e.Kind == EArchiveErrorKind::Unreachable;
        out.Error = e.what();
        impl_->Put(sets, next, device, source);
        impl_->PutClasses(classes);
        impl_->Failed(e, began);
    }
    out.Spooled = impl_->Waiting();
    return out;
}

TFeedOutcome TArchiveFeed::Deliver() {
    TFeedOutcome out;
    // Nothing waits: the archive is not even opened, so a start-up never
    // waits for a server it has nothing to give.
    if (impl_->Waiting(true) == 0) return out;
    // Asked for outright, so tried even while the archive is left alone.
    const auto began = std::chrono::steady_clock::now();
    try {
        impl_->EnsureArchive();
        impl_->DeliverSpool(out);
        impl_->QuietUntil = {};
    } catch (const TArchiveError& e) {
        out.Unreachable = e.Kind == EArchiveErrorKind::Unreachable;
        out.Error = e.what();
        impl_->Failed(e, began);
    }
    out.Spooled = impl_->Waiting();
    return out;
}

TFeedOutcome TArchiveFeed::SetComment(const std::string& testId, const std::string& comment) {
    TFeedOutcome out;
    if (impl_->Quiet()) {
        out.Unreachable = true;
        out.Error = impl_->QuietWhy;
        impl_->PutComment(testId, comment);
        out.Spooled = impl_->Waiting();
        return out;
    }
    const auto began = std::chrono::steady_clock::now();
    try {
        impl_->EnsureArchive();
        impl_->DeliverSpool(out);
        if (const auto id = impl_->Archive->FindByTestId(testId)) {
            impl_->Archive->SetComment(*id, comment, impl_->Actor);
            ++out.Stored;
        }
    } catch (const TArchiveError& e) {
        out.Unreachable = e.Kind == EArchiveErrorKind::Unreachable;
        out.Error = e.what();
        impl_->PutComment(testId, comment);
        impl_->Failed(e, began);
    }
    out.Spooled = impl_->Waiting();
    return out;
}

std::size_t TArchiveFeed::Waiting() {
    return impl_->Waiting();
}

void TArchiveFeed::SetLisQueueing(bool on, bool controls) {
    impl_->LisQueueing = on;
    impl_->LisQueueControls = controls;
    if (impl_->Archive) {
        impl_->Archive->SetLisQueueing(on);
        impl_->Archive->SetLisQueueControls(controls);
    }
}

}  // namespace kyvo
