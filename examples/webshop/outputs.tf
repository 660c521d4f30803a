output "app_url" {
  value = module.app.url
}

output "assets_bucket" {
  value = aws_s3_bucket.assets.bucket
}
