# Written by regenerate.sh: the addresses that the QR pictures beside this file encode.
set(TESSARA_COMMITTED_SERVICE_QR_URL "http://127.0.0.1:8848/service/wechat")
set(TESSARA_COMMITTED_ACCOUNT_QR_URL "http://127.0.0.1:8848/service/account")
set(TESSARA_COMMITTED_PAY_QR_URL "http://127.0.0.1:8848/pay")
