#include "vesk_ui/persist.hpp"

namespace vesk_ui::persist {

app_state::State open(std::string_view app_id) { return app_state::State::open_persisted(app_id); }

}  // namespace vesk_ui::persist
