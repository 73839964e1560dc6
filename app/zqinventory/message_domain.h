#pragma once

// Binds the inventory tool's message domain to the catalogues installed under
// the same prefix as the running program.
void bind_inventory_message_domain();
