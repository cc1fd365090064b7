// filled in with the relay records' JSON form
