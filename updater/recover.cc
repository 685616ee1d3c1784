#include "updater/recover.h"

#include "common/error.h"
#include "updater/install_tree.h"
#include "updater/report.h"
#include "updater/swap.h"

namespace updater {

void recover(const std::filesystem::path& root) {
  const auto app = root / "_internal" / "app";
  const auto bak = root / "_internal" / BACKUP_DIR;
  if (_has_app(app) || !_has_app(bak)) return;
  try {
    _rmtree(app);
    _rename_retry(bak, app, 6);
    log(root, "지난 업데이트가 중간에 끊긴 흔적 — 백업에서 앱을 되살림");
  } catch (const damsul::OsError& e) {
    log(root, "경고: 백업 복원 실패: " + e.message());
  }
}

}  // namespace updater
