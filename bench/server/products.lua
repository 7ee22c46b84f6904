-- POST the product-list form the assistant sends.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "version=20240111140552&channel=id"
