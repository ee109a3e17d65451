local helpers = require("lib.helpers")
helpers.expect(VellGetPlayersCount() == 2, "two players before the second was made")
