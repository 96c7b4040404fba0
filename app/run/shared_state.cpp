#include "app/run/shared_state.h"

#include <cstring>

#include "app/rules/check_file.h"
#include "app/copy/copy_step.h"
#include "app/rules/deletion_rules.h"
#include "app/rules/explanation.h"
#include "app/run/record_fields.h"
#include "app/run/run_log.h"
#include "app/copy/strip_mask.h"
#include "app/rules/user_titles.h"
#include "app/handlers/wnetd.h"
#include "app/copy/word_filter.h"
#include "support/dvideo.h"
#include "support/messages.h"

namespace pakwash {

std::int16_t ActiveNetwork = 0;
std::int16_t pass = 1;
std::int16_t speed = -1;
std::int16_t sblastdr = 0;
std::int32_t msgdel = 0;
std::uint32_t bytesdel = 0;

std::uint16_t stripstuf = 0;
std::uint32_t goodcolors[8] = {};
std::uint32_t ansidel = 0;
std::uint32_t tagdel = 0;
std::uint32_t pathdel = 0;
std::uint32_t belldel = 0;
std::int16_t GlobalChangedFlag = 0;

void reset_shared_state(Dialect new_dialect) {
  dialect = new_dialect;
  Wini.reset();
  reset_network_data();
  ActiveNetwork = 0;
  pass = 1;
  speed = -1;
  sblastdr = 0;
  msgdel = 0;
  bytesdel = 0;
  stripstuf = 0;
  std::memset(goodcolors, 0, sizeof goodcolors);
  ansidel = tagdel = pathdel = belldel = 0;
  GlobalChangedFlag = 0;
  reset_strip_mask();
  reset_user_titles();
  reset_copy_step();
  fpLog = RunLog{};
  close_check_file();
  reset_deletion_rules();
  reset_wnetd();
  reset_word_filter();
  reset_screen_state();
  reset_record_fields();
  set_screen_catch_up(nullptr);
  reset_run_stage();
  active_explanation = nullptr;
}

}  // namespace pakwash
